// The GC content tool: the command-line scan into the run settings, and the GC
// run that loads, decodes, folds and counts a FASTA/FASTQ file.
#include "vandu_gccount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fast_kernels.h"

int IMOD = 0, ISUB = 0, copyNumber = 20, mapNumber = 2, min_length = 20, set_Qscore = 30,
    num_depth = 500, set_identy = 0, pair_flag = 1, low_qual = 23, file_flag = 1, cons_flag = 0,
    solexa_flag = 0, cell_flag = 0;
char strain_name[100];

SeqRecord* sub = nullptr;
int n_contigs = 0;
int64_t sBase = 0;

namespace {

// The run's text buffer; the records point into it, and it lives until exit.
char* text_buffer = nullptr;

constexpr const char* kUsage = "Usage: %s input_genome_file> \n";
constexpr const char* kCannotOpen = "Cannot open file";
constexpr const char* kNoTextBuffer = "calloc pdata";
constexpr const char* kNoRecordArray = "calloc segg";
constexpr const char* kNoQueryData = "no query data found.";
constexpr const char* kTooManyRecords = "error: more than 2147483647 records";

struct IntOption {
  const char* name;
  int* setting;
};

constexpr IntOption kIntOptions[] = {
    {"-mod", &IMOD},          {"-sub", &ISUB},          {"-copy", &copyNumber},
    {"-map", &mapNumber},     {"-len", &min_length},    {"-score", &set_Qscore},
    {"-depth", &num_depth},   {"-idt", &set_identy},    {"-pair", &pair_flag},
    {"-qual", &low_qual},     {"-file", &file_flag},    {"-cons", &cons_flag},
    {"-solexa", &solexa_flag}};

bool is_option(const char* arg) {
  if (std::strcmp(arg, "-strain") == 0) return true;
  for (const IntOption& o : kIntOptions)
    if (std::strcmp(arg, o.name) == 0) return true;
  return false;
}

// Stores the value of `option`, which is_option accepted.
void store_option(const char* option, const char* value) {
  if (std::strcmp(option, "-strain") == 0) {
    std::sscanf(value, "%99s", strain_name);  // longer words are cut to 99 characters
    cell_flag = 1;
    return;
  }
  for (const IntOption& o : kIntOptions)
    if (std::strcmp(option, o.name) == 0) std::sscanf(value, "%d", o.setting);
}

}  // namespace

int scan_command_line(int argc, char** argv) {
  int path_pos = 1;
  for (int i = 1; i < argc;) {
    if (!is_option(argv[i])) {
      ++i;  // skipped, and the path position stays
      continue;
    }
    if (i + 1 >= argc) return -1;  // an option with no value
    store_option(argv[i], argv[i + 1]);
    path_pos += 2;
    i += 2;
  }
  return path_pos < argc ? path_pos : -1;
}

void print_gc_report(int64_t gc, int64_t total) {
  const float fraction = float(gc) / float(total);
  const float percent = fraction * 100.0f;
  std::printf("GC content: %ld %ld %f %f\n", long(gc), long(total), double(fraction),
              double(percent));
}

int gc_run(const char* path) {
  // Measure the file. Only a regular file can be measured and read twice;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (fd >= 0) ::close(fd);
  if (!regular) {
    std::puts(kCannotOpen);
    return 1;
  }
  const int64_t size = st.st_size;
  const int64_t buffer_length = size + 1;

  char* text = text_buffer = static_cast<char*>(fastx::alloc_zeroed(buffer_length, 1));
  if (!text) {
    std::puts(kNoTextBuffer);
    return 1;
  }
  const int64_t counted = fastx::extract_count(path, text, buffer_length);
  if (counted > INT32_MAX) {
    std::puts(kTooManyRecords);
    return 1;
  }
  auto* records = static_cast<SeqRecord*>(fastx::alloc_zeroed(counted, sizeof(SeqRecord)));
  if (!records) {
    std::puts(kNoRecordArray);
    return 1;
  }
  sub = records;
  const fastx::Decoded decoded = fastx::decode_file(path, text, buffer_length, records, counted);
  if (decoded.too_long) return 1;  // the reader said why
  n_contigs = int(decoded.records);
  sBase = decoded.bases;
  if (!sub) {
    std::puts(kNoQueryData);
    return 1;
  }

  // Fold to upper case and count in one pass per record; per-record counts
  // fit 32 bits since a record holds at most 2^31 - 1 bases.
  const auto& k = vandu::kernels::active();
  int64_t gc = 0, at = 0;
  for (int i = 0; i < n_contigs; ++i) {
    if (sub[i].length <= 0) continue;
    const vandu::kernels::BaseCounts c = k.fold_upper_count(sub[i].bases, size_t(sub[i].length));
    gc += int32_t(c.gc);
    at += int32_t(c.at);
  }
  print_gc_report(gc, gc + at);
  return 0;
}

void Align_Process(char** argv, int path_pos) {
  const int status = gc_run(argv[path_pos]);
  if (status != 0) {
    std::fflush(stdout);
    std::exit(status);
  }
}

int vandu_gccount_main(int argc, char** argv) {
  std::memset(strain_name, 0, sizeof strain_name);
  const int path_pos = argc > 1 ? scan_command_line(argc, argv) : -1;
  if (path_pos < 0) {
    std::printf(kUsage, argc > 0 && argv[0] ? argv[0] : "vandu_gccount");
    return 1;
  }
  Align_Process(argv, path_pos);
  return 0;
}

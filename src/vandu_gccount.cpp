// The GC content tool: the command-line scan into the run settings, and the GC
// run that loads, decodes, folds and counts a FASTA/FASTQ file.
#include "vandu_gccount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
constexpr const char* kCorruptGzip = "error: corrupt gzip data";
constexpr const char* kTruncatedGzip = "error: truncated gzip data";
constexpr const char* kReadError = "error: cannot read the input";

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

namespace {

// Fold to upper case and count in one pass per record; per-record counts fit
// 32 bits since a record holds at most 2^31 - 1 bases. Prints the report.
void count_and_report() {
  const auto& k = vandu::kernels::active();
  int64_t gc = 0, at = 0;
  for (int i = 0; i < n_contigs; ++i) {
    if (sub[i].length <= 0) continue;
    const vandu::kernels::BaseCounts c = k.fold_upper_count(sub[i].bases, size_t(sub[i].length));
    gc += int32_t(c.gc);
    at += int32_t(c.at);
  }
  print_gc_report(gc, gc + at);
}

// Keeps what the decoder gave back, then folds, counts and reports.
int report_records(SeqRecord* records, const fastx::Decoded& decoded) {
  sub = records;
  if (decoded.too_long) return 1;  // the reader said why
  if (!sub) {
    std::puts(kNoQueryData);
    return 1;
  }
  n_contigs = int(decoded.records);
  sBase = decoded.bases;
  count_and_report();
  return 0;
}

// The record array for `counted` records, or a message and null.
SeqRecord* allocate_records(int64_t counted) {
  if (counted > INT32_MAX) {
    std::puts(kTooManyRecords);
    return nullptr;
  }
  auto* records = static_cast<SeqRecord*>(fastx::alloc_zeroed(counted, sizeof(SeqRecord)));
  if (!records) std::puts(kNoRecordArray);
  return records;
}

// A plain regular file: measured, then loaded twice, once by each entry point.
int run_on_plain_file(const char* path, int64_t size) {
  const int64_t buffer_length = size + 1;
  char* text = text_buffer = static_cast<char*>(fastx::alloc_zeroed(buffer_length, 1));
  if (!text) {
    std::puts(kNoTextBuffer);
    return 1;
  }
  const int64_t counted = fastx::extract_count(path, text, buffer_length);
  SeqRecord* records = allocate_records(counted);
  if (!records) return 1;
  return report_records(records, fastx::decode_file(path, text, buffer_length, records, counted));
}

// A stream (pipe, FIFO, standard input) or a gzip file: read or decompressed
// once; both layout checks (each with its messages, from one walk) and the
// decoding then run over that one text, as they would over a file holding it.
int run_on_stream(int fd, const char* path, int64_t size_hint) {
  const fastx::StreamText loaded = fastx::load_stream(fd, size_hint);
  switch (loaded.status) {
    case fastx::StreamText::Status::ok: break;
    case fastx::StreamText::Status::read_error: std::puts(kReadError); return 1;
    case fastx::StreamText::Status::corrupt_gzip: std::puts(kCorruptGzip); return 1;
    case fastx::StreamText::Status::truncated_gzip: std::puts(kTruncatedGzip); return 1;
    case fastx::StreamText::Status::no_memory: std::puts(kNoTextBuffer); return 1;
  }
  text_buffer = loaded.text;
  const fastx::Layout counted = fastx::count_loaded(loaded.text, loaded.size, path);
  SeqRecord* records = allocate_records(counted.count);
  if (!records) return 1;
  // The text has not changed since it was walked: the walk is not repeated.
  return report_records(records, fastx::decode_loaded(loaded.text, loaded.size, loaded.size + 1,
                                                       records, counted.count, path, &counted.walk));
}

bool is_gzip(int fd) {
  unsigned char head[2];
  return ::pread(fd, head, 2, 0) == 2 && head[0] == 0x1f && head[1] == 0x8b;
}

}  // namespace

int gc_run(const char* path) {
  struct stat st {};
  if (std::strcmp(path, "-") == 0) {
    // Standard input: a pipe, or a file or socket it was redirected from.
    if (::fstat(0, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode))) {
      std::puts(kCannotOpen);
      return 1;
    }
    return run_on_stream(0, path, S_ISREG(st.st_mode) ? st.st_size : 0);
  }
  // Directories, devices and anything but regular files and FIFOs are refused.
  if (::stat(path, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
    std::puts(kCannotOpen);
    return 1;
  }
  if (S_ISFIFO(st.st_mode)) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);  // waits for a writer, as reading a FIFO does
    if (fd < 0) {
      std::puts(kCannotOpen);
      return 1;
    }
    return run_on_stream(fd, path, 0);
  }
  // O_NONBLOCK: if the path was replaced by a FIFO since, the open must not wait.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!regular) {
    if (fd >= 0) ::close(fd);
    std::puts(kCannotOpen);
    return 1;
  }
  if (is_gzip(fd)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int status = run_on_stream(fd, path, st.st_size);
    ::close(fd);
    return status;
  }
  ::close(fd);
  return run_on_plain_file(path, st.st_size);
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

// ------------------------------------------------------ bare reverse complement

namespace {
constexpr int kRcCapacity = 500;
char rc_char[kRcCapacity];
}  // namespace

int Reverse_Complement_Contig(const char* seq, int m) {
  if (m <= 0 || m > kRcCapacity) return 0;
  for (int i = 0; i < m; ++i) rc_char[i] = char(fastx::kComplementLower[uint8_t(seq[m - 1 - i])]);
  return 0;
}

const char* rc_char_result() { return rc_char; }

// ----------------------------------------------------- offset-indexed matrices

template <typename T>
OffsetMatrix<T> OffsetMatrix<T>::make(int64_t row_low, int64_t row_high, int64_t col_low,
                                      int64_t col_high, const char* row_message,
                                      const char* cell_message) {
  OffsetMatrix m;
  int64_t rows = 0, cols = 0, cells = 0, bytes = 0, row_bytes = 0;
  if (__builtin_sub_overflow(row_high, row_low, &rows) || __builtin_add_overflow(rows, 1, &rows) ||
      __builtin_sub_overflow(col_high, col_low, &cols) || __builtin_add_overflow(cols, 1, &cols) ||
      rows <= 0 || cols <= 0 || __builtin_mul_overflow(rows, cols, &cells) ||
      __builtin_mul_overflow(cells, int64_t(sizeof(T)), &bytes) ||
      __builtin_mul_overflow(rows, int64_t(sizeof(T*)), &row_bytes))
    return m;
  T** row_vector = static_cast<T**>(std::calloc(size_t(rows), sizeof(T*)));
  if (!row_vector) {
    std::puts(row_message);
    return m;
  }
  T* block = static_cast<T*>(std::calloc(size_t(cells), sizeof(T)));
  if (!block) {
    std::puts(cell_message);
    std::free(row_vector);
    return m;
  }
  for (int64_t r = 0; r < rows; ++r) row_vector[r] = block + r * cols;
  m.rows_ = row_vector;
  m.row_low_ = row_low;
  m.col_low_ = col_low;
  m.row_count_ = rows;
  m.col_count_ = cols;
  return m;
}

template <typename T>
void OffsetMatrix<T>::release(OffsetMatrix& m) {
  if (m.rows_) {
    std::free(m.rows_[0]);
    std::free(m.rows_);
  }
  m = OffsetMatrix();
}

template class OffsetMatrix<char>;
template class OffsetMatrix<int>;

CharMatrix cmatrix(int64_t row_low, int64_t row_high, int64_t col_low, int64_t col_high) {
  return CharMatrix::make(row_low, row_high, col_low, col_high,
                          "error cmatrix: calloc error No. 1 ", "error cmatrix: calloc error No. 2 ");
}

IntMatrix imatrix(int64_t row_low, int64_t row_high, int64_t col_low, int64_t col_high) {
  return IntMatrix::make(row_low, row_high, col_low, col_high,
                         "error imatrix: calloc error No. 1 ", "error imatrix: calloc error No. 2 ");
}

IntMatrix mmatrix(int64_t row_low, int64_t row_high, int64_t col_low, int64_t col_high) {
  return imatrix(row_low, row_high, col_low, col_high);
}

void free_cmatrix(CharMatrix& m) { CharMatrix::release(m); }
void free_imatrix(IntMatrix& m) { IntMatrix::release(m); }

// ------------------------------------------------------- paired-array quicksorts

namespace {

// Entries of the range stack (two per waiting range). Deferring the larger part
// keeps a range handled under d waiting ones at most n / 2^d elements, so for
// n < 2^31 at most 28 ranges ever wait; 32 leave room to spare.
constexpr int NSTACK = 64;

// Elements of a sort with numeric keys: the key and its companions move together.
template <typename Key, bool Descending, int Companions>
struct NumericElements {
  Key* key;
  int* comp[Companions > 0 ? Companions : 1];
  Key saved_key{};
  int saved_comp[Companions > 0 ? Companions : 1]{};

  static bool precedes(Key a, Key b) { return Descending ? a > b : a < b; }
  bool follows(int p, int q) const { return precedes(key[q], key[p]); }
  bool precedes_saved(int p) const { return precedes(key[p], saved_key); }
  bool follows_saved(int p) const { return precedes(saved_key, key[p]); }
  void exchange(int p, int q) {
    std::swap(key[p], key[q]);
    for (int c = 0; c < Companions; ++c) std::swap(comp[c][p], comp[c][q]);
  }
  void save(int p) {
    saved_key = key[p];
    for (int c = 0; c < Companions; ++c) saved_comp[c] = comp[c][p];
  }
  void move(int from, int to) {
    key[to] = key[from];
    for (int c = 0; c < Companions; ++c) comp[c][to] = comp[c][from];
  }
  void restore(int to) {
    key[to] = saved_key;
    for (int c = 0; c < Companions; ++c) comp[c][to] = saved_comp[c];
  }
};

// Copies a text with its terminator; a copy onto itself changes nothing.
void copy_text(char* to, const char* from) {
  if (to != from) std::memmove(to, from, std::strlen(from) + 1);
}

bool fits_key_buffer(const char* text) { return ::strnlen(text, kKeyBufferSize) < kKeyBufferSize; }

// Elements of the text sort: texts are copied between the caller's slots.
struct TextElements {
  char** slot;
  int* comp;
  char saved[kKeyBufferSize];
  int saved_comp = 0;

  bool follows(int p, int q) const { return std::strcmp(slot[p], slot[q]) > 0; }
  bool precedes_saved(int p) const { return std::strcmp(slot[p], saved) < 0; }
  bool follows_saved(int p) const { return std::strcmp(slot[p], saved) > 0; }
  void exchange(int p, int q) {
    s_swap(slot, p, q);
    std::swap(comp[p], comp[q]);
  }
  void save(int p) {
    copy_text(saved, slot[p]);
    saved_comp = comp[p];
  }
  void move(int from, int to) {
    copy_text(slot[to], slot[from]);
    comp[to] = comp[from];
  }
  void restore(int to) {
    copy_text(slot[to], saved);
    comp[to] = saved_comp;
  }
};

// The one sort. Ranges of 8 or more elements are partitioned around the median
// of their first, middle and last keys, the larger part waiting on the stack;
// smaller ranges are finished by straight insertion.
template <class Elements>
void paired_quicksort(int n, Elements& e) {
  if (n <= 1) return;
  int stack[NSTACK];
  int waiting = 0;  // entries on the stack
  int l = 0, r = n - 1;
  for (;;) {
    if (r - l > 6) {
      const int k = l + (r - l) / 2;
      e.exchange(k, l + 1);
      if (e.follows(l, r)) e.exchange(l, r);
      if (e.follows(l + 1, r)) e.exchange(l + 1, r);
      if (e.follows(l, l + 1)) e.exchange(l, l + 1);
      e.save(l + 1);
      int i = l + 1, j = r;
      for (;;) {
        do ++i;
        while (e.precedes_saved(i));
        do --j;
        while (e.follows_saved(j));
        if (j < i) break;
        e.exchange(i, j);
      }
      e.move(j, l + 1);
      e.restore(j);
      if (waiting + 2 > NSTACK) {
        std::puts("Stack error: NSTACK too small");
        std::fflush(stdout);
        std::exit(1);
      }
      if (r - i + 1 >= j - l) {
        stack[waiting++] = i;
        stack[waiting++] = r;
        r = j - 1;
      } else {
        stack[waiting++] = l;
        stack[waiting++] = j - 1;
        l = i;
      }
    } else {
      for (int p = l + 1; p <= r; ++p) {
        e.save(p);
        int q = p - 1;
        for (; q >= l && e.follows_saved(q); --q) e.move(q, q + 1);
        e.restore(q + 1);
      }
      if (waiting == 0) return;
      r = stack[--waiting];
      l = stack[--waiting];
    }
  }
}

}  // namespace

void ArraySort_Int(int n, int* keys) {
  NumericElements<int, false, 0> e{keys, {}};
  paired_quicksort(n, e);
}

void ArraySort_Long(int n, int64_t* keys) {
  NumericElements<int64_t, false, 0> e{keys, {}};
  paired_quicksort(n, e);
}

void ArraySort_Int2(int n, int* keys, int* companion) {
  NumericElements<int, false, 1> e{keys, {companion}};
  paired_quicksort(n, e);
}

void ArraySort2_Int2(int n, int* keys, int* companion) {
  NumericElements<int, true, 1> e{keys, {companion}};
  paired_quicksort(n, e);
}

void ArraySort_Mix(int n, int64_t* keys, int* companion) {
  NumericElements<int64_t, false, 1> e{keys, {companion}};
  paired_quicksort(n, e);
}

void ArraySort_Mix3(int n, int64_t* keys, int* first, int* second) {
  NumericElements<int64_t, false, 2> e{keys, {first, second}};
  paired_quicksort(n, e);
}

void ArraySort_String(int n, char** slots, int* companion) {
  if (n <= 1) return;
  for (int p = 0; p < n; ++p)
    if (!fits_key_buffer(slots[p])) return;
  TextElements e{slots, companion, {}, 0};
  paired_quicksort(n, e);
}

void s_swap(char** slots, int a, int b) {
  if (a == b || !fits_key_buffer(slots[a]) || !fits_key_buffer(slots[b])) return;
  char buffer[kKeyBufferSize];
  copy_text(buffer, slots[a]);
  copy_text(slots[a], slots[b]);
  copy_text(slots[b], buffer);
}

// The GC run: which engine serves the input, and the whole-file engine
// (measure, load, check, decode in place, fold and count) with the report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include <isa-l/igzip_lib.h>

#include "archive/detect.h"
#include "decompress/codecs.h"
#include "kernels/kernels.h"
#include "reader/layout_walker.h"
#include "reader/messages.h"
#include "stream/block_pipeline.h"
#include "tool/gc_run.h"
#include "vandu_gccount.h"

SeqRecord* sub = nullptr;
int n_contigs = 0;
int64_t sBase = 0;

using namespace vandu::tool;

namespace {

// The run's text buffer; the records point into it, and it lives until exit.
char* text_buffer = nullptr;

}  // namespace

std::string vandu::tool::alignment_refusal(const char* kind) {
  return std::string("error: ") + kind + " input: its reads are counted by vandu_gcstat";
}

std::string vandu::tool::archive_refusal(const char* kind) {
  return std::string("error: ") + kind + " archive: its members are read by vandu_gcstat";
}

namespace {

// "BAM" or "CRAM" when the n bytes at head begin reads in either format
// (uncompressed BAM, or CRAM), else null.
const char* alignment_of_bytes(const void* head, size_t n) {
  if (n >= 4 && std::memcmp(head, "BAM\1", 4) == 0) return "BAM";
  if (n >= 4 && std::memcmp(head, "CRAM", 4) == 0) return "CRAM";
  return nullptr;
}

}  // namespace

std::string vandu::tool::refusal_of_text(const char* head, size_t n) {
  if (const char* kind = alignment_of_bytes(head, n)) return alignment_refusal(kind);
  const archives::Kind kind = archives::kind_of_bytes(reinterpret_cast<const uint8_t*>(head), n);
  return kind == archives::Kind::none ? std::string() : archive_refusal(archives::kind_name(kind));
}

std::string vandu::tool::corrupt_data_message(fastx::Compression c) {
  return "error: " + fastx::data_failure(fastx::DecodeStatus::corrupt_data, c);
}

std::string vandu::tool::truncated_data_message(fastx::Compression c) {
  return "error: " + fastx::data_failure(fastx::DecodeStatus::truncated_data, c);
}

void print_gc_report(int64_t gc, int64_t total) {
  const float fraction = float(gc) / float(total);
  const float percent = fraction * 100.0f;
  // 0/0 is a NaN whose sign the processor picks (negative on x86-64, positive
  // on ARM); the report prints it as x86-64 does, the same on every machine.
  if (std::isnan(fraction)) {
    std::printf("GC content: %ld %ld -nan -nan\n", long(gc), long(total));
    return;
  }
  std::printf("GC content: %ld %ld %f %f\n", long(gc), long(total), double(fraction),
              double(percent));
}

namespace {

// Keeps what the decoder gave back (it folded and counted the records as it
// decoded them) and prints the report.
int report_records(SeqRecord* records, const fastx::Decoded& decoded) {
  sub = records;
  if (decoded.too_long) return 1;  // the reader said why
  if (!sub) {
    std::puts(kNoQueryData);
    return 1;
  }
  n_contigs = int(decoded.records);
  sBase = decoded.bases;
  print_gc_report(decoded.gc, decoded.gc + decoded.at);
  return 0;
}

// The record array for `counted` records, or null after saying why.
SeqRecord* allocate_records(int64_t counted) {
  if (counted > INT32_MAX) {
    std::puts(kTooManyRecords);
    return nullptr;
  }
  auto* records = static_cast<SeqRecord*>(fastx::alloc_zeroed(counted, sizeof(SeqRecord)));
  if (!records) std::puts(kNoRecordArray);
  return records;
}

// A plain regular file: measured and loaded once; both layout checks (each
// with its messages, from one walk) and the decoding run over that text, as
// the two entry points would over two loads of the unchanged file.
int run_on_plain_file(const char* path, int64_t size) {
  const int64_t buffer_length = size + 1;
  char* text = text_buffer = static_cast<char*>(fastx::alloc_zeroed(buffer_length, 1));
  if (!text) {
    std::puts(kNoTextBuffer);
    return 1;
  }
  fastx::LayoutWalk walk;
  const fastx::LoadResult loaded =
      fastx::load_and_walk(path, text, buffer_length, fastx::processors_available(), &walk);
  if (!loaded.found) {  // gone since it was measured: both entry points say so
    SeqRecord* records = allocate_records(0);
    if (!records) return 1;
    std::puts(fastx::kFileNotFound);
    return report_records(records, fastx::Decoded{});
  }
  const fastx::Layout counted =
      fastx::check_layout(text, loaded.size, path, fastx::Entry::extract, &walk);
  const int64_t slots = fastx::gc_record_slots(counted);
  SeqRecord* records = allocate_records(slots);
  if (!records) return 1;
  // A second load would come back short as well.
  if (loaded.short_read) fastx::report_load(fastx::Entry::decode, loaded.size, true, path);
  return report_records(records, fastx::decode_loaded(text, loaded.size, buffer_length, records,
                                                      slots, path, &counted.walk, true, true));
}

// A stream (pipe, FIFO, standard input) or a gzip file: read or decompressed
// once; both layout checks (each with its messages, from one walk) and the
// decoding then run over that one text, as they would over a file holding it.
int run_on_stream(int fd, const char* path, int64_t size_hint) {
  const fastx::StreamText loaded = fastx::load_stream(fd, size_hint);
  switch (loaded.status) {
    case fastx::StreamText::Status::ok: break;
    case fastx::StreamText::Status::read_error: std::puts(kReadError); return 1;
    case fastx::StreamText::Status::corrupt_data:
      std::puts(corrupt_data_message(loaded.compression).c_str());
      return 1;
    case fastx::StreamText::Status::truncated_data:
      std::puts(truncated_data_message(loaded.compression).c_str());
      return 1;
    case fastx::StreamText::Status::no_memory: std::puts(kNoTextBuffer); return 1;
  }
  if (const std::string refused =
          refusal_of_text(loaded.text, std::min<size_t>(loaded.size, kHeadBytes));
      !refused.empty()) {
    std::puts(refused.c_str());
    return 1;
  }
  text_buffer = loaded.text;
  const fastx::Layout counted = fastx::count_loaded(loaded.text, loaded.size, path);
  const int64_t slots = fastx::gc_record_slots(counted);
  SeqRecord* records = allocate_records(slots);
  if (!records) return 1;
  // The text has not changed since it was walked: the walk is not repeated.
  return report_records(
      records, fastx::decode_loaded(loaded.text, loaded.size, loaded.size + 1, records, slots, path,
                                    &counted.walk, true, true));
}

// "BAM" or "CRAM" when the regular file fd holds reads of an alignment file
// (uncompressed BAM, a BGZF file whose text begins "BAM\1", or the CRAM
// magic), else null. vandu_gcstat reads those; their bytes are no FASTA or
// FASTQ text.
const char* alignment_kind(int fd) {
  uint8_t head[1024];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (const char* kind = alignment_of_bytes(head, n > 0 ? size_t(n) : 0)) return kind;
  if (n < 18 || head[0] != 0x1f || head[1] != 0x8b) return nullptr;
  inflate_state state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_GZIP;
  state.next_in = head;
  state.avail_in = uint32_t(n);
  uint8_t text[4];
  state.next_out = text;
  state.avail_out = sizeof text;
  isal_inflate(&state);
  return state.avail_out == 0 ? alignment_of_bytes(text, sizeof text) : nullptr;
}

bool is_compressed(int fd) {
  uint8_t head[codecs::kSniffBytes];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  return n > 0 && codecs::sniff(head, size_t(n)) != fastx::Compression::none;
}

}  // namespace

namespace {

enum class Engine { whole, stream, invalid };

// Streaming unless VANDU_ENGINE asks for the whole-file run.
Engine engine_from_environment() {
  const char* value = std::getenv("VANDU_ENGINE");
  if (!value || std::strcmp(value, "stream") == 0) return Engine::stream;
  if (std::strcmp(value, "whole") == 0) return Engine::whole;
  return Engine::invalid;
}

// VANDU_KERNEL, when set, must name a kernel set this machine runs; the
// kernels themselves would quietly take the best one for any other value.
bool kernel_setting_valid() {
  const char* value = std::getenv("VANDU_KERNEL");
  if (!value) return true;
  for (const vandu::kernels::Isa isa : vandu::kernels::machine_isas())
    if (std::strcmp(value, vandu::kernels::isa_name(isa)) == 0) return true;
  return false;
}

// An open descriptor, closed when the run leaves, by a return or an exception.
struct Descriptor {
  explicit Descriptor(int d) : fd(d) {}
  ~Descriptor() { close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd;
};

// A stream: the streaming run, or with VANDU_ENGINE=whole the text loaded whole.
int run_on_stream_with(Engine engine, int fd, const char* path, int64_t size) {
  if (engine == Engine::whole) return run_on_stream(fd, path, size > 0 ? size : 0);
  return run_streaming(fd, path, size);
}

int run_on_path(Engine engine, const char* path) {
  struct stat st {};
  if (std::strcmp(path, "-") == 0) {
    // Standard input: a pipe, or a file or socket it was redirected from.
    if (::fstat(0, &st) != 0 ||
        !(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode))) {
      std::puts(kCannotOpen);
      return 1;
    }
    return run_on_stream_with(engine, 0, path, S_ISREG(st.st_mode) ? st.st_size : -1);
  }
  // Directories, devices and anything but regular files and FIFOs are refused.
  if (::stat(path, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
    std::puts(kCannotOpen);
    return 1;
  }
  if (S_ISFIFO(st.st_mode)) {
    // Waits for a writer, as reading a FIFO does.
    const Descriptor fifo(::open(path, O_RDONLY | O_CLOEXEC));
    if (fifo.fd < 0) {
      std::puts(kCannotOpen);
      return 1;
    }
    return run_on_stream_with(engine, fifo.fd, path, -1);
  }
  // O_NONBLOCK: if the path was replaced by a FIFO since, the open must not wait.
  Descriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const int fd = file.fd;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::puts(kCannotOpen);
    return 1;
  }
  if (const char* kind = alignment_kind(fd)) {
    std::puts(alignment_refusal(kind).c_str());
    return 1;
  }
  if (const archives::Kind kind = archives::kind_of_file(fd); kind != archives::Kind::none) {
    std::puts(archive_refusal(archives::kind_name(kind)).c_str());
    return 1;
  }
  if (engine == Engine::whole && !is_compressed(fd)) {
    file.close();  // the whole-file load opens the path itself
    return run_on_plain_file(path, st.st_size);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (engine == Engine::whole) return run_on_stream(fd, path, st.st_size);
  // The file is read as far as it was measured, as the whole-file run reads it.
  StreamOptions options;
  options.limit = st.st_size;
  return run_streaming(fd, path, st.st_size, options);
}

}  // namespace

int gc_run(const char* path) {
  const Engine engine = engine_from_environment();
  if (engine == Engine::invalid) {
    std::puts(kBadEngine);
    return 1;
  }
  if (!kernel_setting_valid()) {
    std::printf("error: VANDU_KERNEL must be %s\n", vandu::kernels::machine_isa_list().c_str());
    return 1;
  }
  try {
    return run_on_path(engine, path);
  } catch (const std::bad_alloc&) {
    // Memory that a growing structure of the run could not get (above all the
    // streaming decoder's records still undecided): one line and status 1, as
    // for the other refusals, instead of an abort. No report was printed.
    std::puts(kOutOfMemory);
    return 1;
  }
}

// The GC run: which engine serves the input, and the whole-file engine
// (measure, load, check, decode in place, fold and count) with the report.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "archive/detect.h"
#include "input/detect.h"
#include "input/open.h"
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

std::string vandu::tool::refusal_of_text(const char* head, size_t n) {
  using vandu::input::Container;
  using vandu::input::Content;
  const std::string_view text(head, n);
  switch (const Content content = vandu::input::content_of_text(text)) {
    case Content::bam:
    case Content::cram: return alignment_refusal(vandu::input::name(content));
    default: break;
  }
  const Container container = vandu::input::container_of(text);
  return container == Container::none ? std::string()
                                      : archive_refusal(archives::kind_name(container));
}

std::string vandu::tool::text_failure_message(fastx::DecodeStatus status, fastx::Compression c) {
  switch (status) {
    case fastx::DecodeStatus::ok: return "";
    case fastx::DecodeStatus::read_error: return kReadError;
    case fastx::DecodeStatus::corrupt_data:
    case fastx::DecodeStatus::truncated_data: break;
  }
  return "error: " + fastx::data_failure(status, c);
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
  if (const std::string failed = text_failure_message(loaded.status, loaded.compression);
      !failed.empty() || loaded.out_of_memory) {
    std::puts(failed.empty() ? kNoTextBuffer : failed.c_str());
    return 1;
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

// The refusal of a regular file by its first bytes (and the first bytes of
// its text), "" for one that is read: reads of BAM or CRAM as they are or in
// gzip (zstd, xz and bzip2 reads are refused by their text once it is read
// whole, as a stream's are), or an archive. vandu_gcstat reads those; their
// bytes are no FASTA or FASTQ text.
std::string refusal_of_file(const vandu::input::Kind& kind) {
  using vandu::input::Compression;
  using vandu::input::Content;
  const bool read_as_alignments = kind.compression == Compression::none ||
                                  kind.compression == Compression::gzip ||
                                  kind.compression == Compression::bgzf;
  switch (kind.content) {
    case Content::bam:
    case Content::cram:
      if (read_as_alignments) return alignment_refusal(vandu::input::name(kind.content));
      break;
    default: break;
  }
  if (kind.container != vandu::input::Container::none)
    return archive_refusal(archives::kind_name(kind.container));
  return "";
}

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

// A stream: the streaming run, or with VANDU_ENGINE=whole the text loaded whole.
int run_on_stream_with(Engine engine, int fd, const char* path, int64_t size) {
  if (engine == Engine::whole) return run_on_stream(fd, path, size > 0 ? size : 0);
  return run_streaming(fd, path, size);
}

int run_on_path(Engine engine, const char* path) {
  // Directories, devices and anything but regular files, FIFOs (and, as
  // standard input, sockets) are refused.
  vandu::input::Input in = vandu::input::open_input(path);
  if (!in.is_open()) {
    std::puts(kCannotOpen);
    return 1;
  }
  // Standard input and FIFOs are told by their text, as their bytes cannot
  // be read twice.
  if (in.standard_input() || !in.regular())
    return run_on_stream_with(engine, in.fd(), path, in.size());
  const int fd = in.fd();
  const vandu::input::Kind kind = vandu::input::detect_file(fd, in.size());
  if (const std::string refused = refusal_of_file(kind); !refused.empty()) {
    std::puts(refused.c_str());
    return 1;
  }
  if (engine == Engine::whole && kind.compression == vandu::input::Compression::none) {
    const int64_t size = in.size();
    in.close();  // the whole-file load opens the path itself
    return run_on_plain_file(path, size);
  }
  if (engine == Engine::whole) return run_on_stream(fd, path, in.size());
  // The file is read as far as it was measured, as the whole-file run reads it.
  StreamOptions options;
  options.limit = in.size();
  return run_streaming(fd, path, in.size(), options);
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

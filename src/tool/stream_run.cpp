// The streaming GC run: the input passes once through a bounded window, and
// the run prints what the whole-file run prints for the same text. Standard
// error gets [1] as soon as the first byte is known and each skip warning as
// soon as the layout count proves it; standard output waits for the end of
// the text, on which all of its lines depend.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "reader/chunk_source.h"
#include "reader/messages.h"
#include "reader/stream_scan.h"
#include "tool/gc_run.h"
#include "tool/progress.h"
#include "vandu_gccount.h"

namespace vandu::tool {
namespace {

// Lines for standard error that the scanner has settled.
void print_settled(fastx::TextScanner& scan, const char* path, Progress& progress) {
  char first;
  if (scan.take_first_byte(&first)) {
    progress.clear();
    fastx::report_first_byte(fastx::Entry::extract, first, path);
  }
  for (const fastx::DropWarning& w : scan.warnings()) {
    progress.clear();
    std::fprintf(stderr, fastx::kDropWarning64, w.name, static_cast<long long>(w.length),
                 static_cast<long long>(w.quals));
  }
  scan.warnings().clear();
}

const char* refusal(fastx::ChunkSource::Status status) {
  switch (status) {
    case fastx::ChunkSource::Status::ok: break;
    case fastx::ChunkSource::Status::read_error: return kReadError;
    case fastx::ChunkSource::Status::corrupt_gzip: return kCorruptGzip;
    case fastx::ChunkSource::Status::truncated_gzip: return kTruncatedGzip;
  }
  return nullptr;
}

// Standard output of both layout checks, in the order the whole-file run
// prints them.
void print_layout_messages(const fastx::TextScanner& scan, const char* path) {
  const int64_t size = scan.size();
  if (size == 0) std::puts(fastx::kExtractMessages.no_data);
  fastx::report_walk(fastx::Entry::extract, size, scan.walk());
  if (size == 0) std::puts(fastx::kDecodeMessages.no_data);
  fastx::report_first_byte(fastx::Entry::decode, scan.first_byte(), path);
  fastx::report_walk(fastx::Entry::decode, size, scan.walk());
}

}  // namespace

int run_streaming(int fd, const char* path, int64_t input_size,
                  const std::vector<size_t>* read_sizes) {
  fastx::ChunkSource source(fd);
  fastx::TextScanner scan;
  Progress progress(input_size);
  for (size_t turn = 0;; ++turn) {
    size_t room = 0;
    char* dst = scan.space(&room);
    if (read_sizes && !read_sizes->empty())
      room = std::min(room, std::max<size_t>(1, (*read_sizes)[turn % read_sizes->size()]));
    const size_t got = source.read(dst, room);
    if (got == 0) break;
    scan.commit(got);
    print_settled(scan, path, progress);
    progress.update(source.input_bytes());
  }
  progress.clear();
  if (const char* message = refusal(source.status())) {
    std::puts(message);
    return 1;
  }
  scan.finish();
  print_settled(scan, path, progress);
  print_layout_messages(scan, path);
  const fastx::Totals totals = scan.totals();
  n_contigs = int(std::min<int64_t>(totals.records, INT_MAX));
  sBase = totals.bases;
  print_gc_report(totals.gc, totals.gc + totals.at);
  return 0;
}

}  // namespace vandu::tool

// The streaming GC run: the input passes once through a bounded window, and
// the run prints what the whole-file run prints for the same text. Standard
// error gets [1] as soon as the first byte is known and each skip warning as
// soon as the layout count proves it; standard output waits for the end of
// the text, on which all of its lines depend.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decompress/chunk_source.h"
#include "reader/layout_walker.h"
#include "reader/messages.h"
#include "stream/block_pipeline.h"
#include "stream/stream_scan.h"
#include "tool/gc_run.h"
#include "tool/progress.h"
#include "vandu_gccount.h"

namespace vandu::tool {
namespace {

// Lines for standard error that the decoder has settled.
void print_settled(fastx::BlockDecoder& decoder, const char* path, Progress& progress) {
  char first;
  if (decoder.take_first_byte(&first)) {
    progress.clear();
    fastx::report_first_byte(fastx::Entry::extract, first, path);
  }
  for (const fastx::DropWarning& w : decoder.warnings()) {
    progress.clear();
    std::fprintf(stderr, fastx::kDropWarning64, w.name, static_cast<long long>(w.length),
                 static_cast<long long>(w.quals));
  }
  decoder.warnings().clear();
}

// Ordinary gzip is inflated in parallel from two processors on: the reading
// thread inflates most chunks itself and a worker on each other processor
// decodes the rest ahead (with the window unknown, about half as fast).
// VANDU_INFLATE_THREADS (a number) sets the workers instead; 0: none. Never
// more workers than processors: more would only take memory and time slices.
unsigned inflate_workers(int requested, int processors) {
  const long most = std::max(processors, 1);
  if (requested >= 0) return unsigned(std::min<long>(requested, most));
  if (const char* value = std::getenv("VANDU_INFLATE_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && n >= 0) return unsigned(std::min(n, most));
  }
  return processors >= 2 ? unsigned(processors - 1) : 0;
}

}  // namespace

int run_streaming(int fd, const char* path, int64_t input_size, const StreamOptions& options) {
  fastx::ChunkSource source(fd, options.limit, input_size > 0 ? input_size : -1);
  fastx::BlockWalker walker;
  fastx::BlockDecoder decoder;
  Progress progress(input_size);
  // An exception (memory that cannot be had) leaves no progress line behind.
  struct ClearProgress {
    Progress& progress;
    ~ClearProgress() { progress.clear(); }
  } clear_progress{progress};
  fastx::PipelineSettings settings;
  settings.threads = options.threads > 0 ? options.threads : fastx::processors_available();
  settings.block_sizes = options.block_sizes;
  settings.input_size = options.limit >= 0 ? options.limit : input_size;
  settings.inflate_threads = inflate_workers(options.inflate_threads, settings.threads);
  settings.inflate_chunk = options.inflate_chunk;
  // The text's first bytes may be those of reads or of an archive that came
  // through a pipe: nothing is printed before they are seen, so that the
  // refusal is the run's only line. The input is still read to its end, as
  // the whole-file run reads it, so that damage anywhere in it is told first.
  std::string head, refused;
  bool head_seen = false;
  const fastx::ChunkSource::Status status =
      fastx::run_pipeline(source, walker, decoder, settings, [&](const fastx::TextBlock& b) {
        if (!head_seen) {
          head.append(b.text + 1, std::min(b.to() - 1, kHeadBytes - head.size()));
          if (head.size() < kHeadBytes && !b.last) return;
          head_seen = true;
          refused = refusal_of_text(head.data(), head.size());
        }
        if (refused.empty()) print_settled(decoder, path, progress);
        progress.update(source.input_bytes());
      });
  progress.clear();
  if (const std::string message = text_failure_message(status, source.compression());
      !message.empty()) {
    std::puts(message.c_str());
    return 1;
  }
  if (!refused.empty()) {
    std::puts(refused.c_str());
    return 1;
  }
  decoder.finish(walker.count());
  print_settled(decoder, path, progress);
  fastx::report_both_checks(decoder.size(), source.short_read(), decoder.first_byte(), path,
                            walker.result());
  const fastx::Totals totals = decoder.totals();
  n_contigs = int(std::min<int64_t>(totals.records, INT_MAX));
  sBase = totals.bases;
  print_gc_report(totals.gc, totals.gc + totals.at);
  return 0;
}

}  // namespace vandu::tool

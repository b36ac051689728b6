// Arbitrary bytes taken as inflated BAM text and walked three times: a few
// bytes at a time (the piece size taken from the input), whole, and whole
// with the bases decoded to letters as windows need them. All walks must
// give the same verdict and the same reads, none may read past its pieces
// (the sanitizers watch), and a walk may refuse the text only for a field
// no BAM writer gives.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "alignments/bam_reads.h"
#include "fast.h"

namespace {

struct Read {
  std::string name;
  int64_t length, gc, at;
  bool operator==(const Read&) const = default;
};

struct Walk {
  gcstat::BamWalk::Status status;
  std::vector<Read> reads;
  bool operator==(const Walk&) const = default;
};

Walk walk(const uint8_t* data, size_t size, size_t piece, bool windows) {
  Walk w;
  fastx::GcScanOptions options;
  options.on_record = [&](const fastx::GcRecord& r) {
    w.reads.push_back({std::string(r.name), r.length, r.gc, r.at});
  };
  if (windows) {
    options.window = 7;
    options.on_window = [](std::string_view, const fastx::GcWindow&) {};
  }
  fastx::GcRecordFeed feed(options);
  gcstat::BamWalk bam(feed, windows);
  for (size_t at = 0; at < size && bam.take(data + at, std::min(piece, size - at)); at += piece) {
  }
  w.status = bam.finish();
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Walk small = walk(data, size, 1 + size % 7, false);
  const Walk whole = walk(data, size, size, false);
  const Walk decoded = walk(data, size, size, true);
  if (!(small == whole) || !(whole == decoded)) std::abort();
  for (const Read& r : whole.reads)
    if (r.gc < 0 || r.at < 0 || r.gc + r.at > r.length) std::abort();
  return 0;
}

// Arbitrary bytes (mostly mutated zstd, xz, bzip2 and .lzma streams), told
// apart by their first bytes and read back four times: a few bytes of input
// and of text at a time, in large pieces, and in large pieces with frames or
// streams several at a time on threads (xz: blocks on liblzma's threads),
// beside the same read on one thread. Every read must give the same status
// (the message a run ends with) and, for a whole input, the same text; the
// read on threads must also give the one-thread read's text before a
// failure, as it reads the same pieces. None may take unbounded memory or
// time (text past 64 KiB is not read further).
//
// The last byte of the input chooses the limits of the frames taken whole
// onto the threads: tiny (a few hundred bytes, so that most frames are left
// to the one-after-the-other read halfway), middle, or the reader's own
// (4 MiB of input, 10 MiB of text, from three threads on: every frame of an
// input this size fits, but for text of more than 10 MiB).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "decompress/codecs.h"

namespace {

constexpr size_t kMostText = size_t(64) << 10;
// Streams that ask for more window or dictionary are refused: mutated headers
// that claim the formats' full 128 and 64 MiB would cost more than they find.
constexpr size_t kMostWindow = size_t(1) << 20;

struct Read {
  std::string text;
  codecs::CodecReader::Status status;
};

// threads > 1: zstd frames and bzip2 streams decoded several at a time
// within `limits`, xz blocks on that many threads.
Read read_all(fastx::Compression format, std::string_view bytes, size_t input_room, size_t out_room,
              unsigned threads = 1, const codecs::UnitLimits& limits = {}) {
  size_t at = 0;
  auto input = [&](uint8_t* dst, size_t n) -> ssize_t {
    n = std::min(n, bytes.size() - at);
    std::memcpy(dst, bytes.data() + at, n);
    at += n;
    return ssize_t(n);
  };
  codecs::CodecReader reader(format, input, {}, input_room, kMostWindow);
  reader.use_threads(threads, limits);
  Read r;
  std::string buffer(out_room, '\0');
  for (size_t n; r.text.size() < kMostText && (n = reader.read(buffer.data(), out_room)) > 0;)
    r.text.append(buffer.data(), n);
  r.status = reader.status();
  return r;
}

codecs::UnitLimits limits_for(uint8_t choice, size_t size, unsigned& threads) {
  codecs::UnitLimits limits;
  switch (choice % 3) {
    case 0:  // tiny
      limits = {256 + size % 512, kMostText / 4, 2};
      threads = 2 + unsigned(size % 2);
      break;
    case 1:  // middle
      limits = {size_t(16) << 10, kMostText, 2};
      threads = 2 + unsigned(size % 2);
      break;
    default:  // the reader's own
      threads = 3;
      break;
  }
  return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fastx::Compression format = codecs::sniff(data, size);
  if (format == fastx::Compression::none || format == fastx::Compression::gzip) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  unsigned threads = 2;
  const codecs::UnitLimits limits = limits_for(data[size - 1], size, threads);
  const Read small = read_all(format, bytes, 3, 7);
  const Read large = read_all(format, bytes, 1 << 16, 1 << 16);
  // The whole input in view at once (it is at most 64 KiB), read in the same
  // pieces of text on one thread and on threads.
  const Read one = read_all(format, bytes, 1 << 17, 1 << 12);
  const Read many = read_all(format, bytes, 1 << 17, 1 << 12, threads, limits);
  const bool whole = small.text.size() < kMostText && large.text.size() < kMostText &&
                     one.text.size() < kMostText && many.text.size() < kMostText;
  if (!whole) return 0;
  using Status = codecs::CodecReader::Status;
  for (const Read* other : {&large, &one, &many}) {
    if (small.status != other->status) std::abort();
    if (small.status == Status::ok && small.text != other->text) std::abort();
  }
  if (many.text != one.text) std::abort();
  return 0;
}

// Arbitrary bytes (mostly mutated zstd, xz and bzip2 streams), told apart by
// their magic bytes and read back three times: a few bytes of input and of
// text at a time, in large pieces, and frames or streams several at a time on
// threads. All reads must give the same verdict and, for a
// whole input, the same text; none may take unbounded memory or time (text
// past 64 KiB is not read further).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "inflate/codecs.h"

namespace {

constexpr size_t kMostText = size_t(64) << 10;
// Streams that ask for more window or dictionary are refused: mutated headers
// that claim the formats' full 128 and 64 MiB would cost more than they find.
constexpr size_t kMostWindow = size_t(1) << 20;

struct Read {
  std::string text;
  codecs::CodecReader::Status status;
};

// threads > 1: zstd frames and bzip2 streams decoded two or three at a time,
// each taken whole up to small limits.
Read read_all(fastx::Compression format, std::string_view bytes, size_t input_room, size_t out_room,
              unsigned threads = 1) {
  size_t at = 0;
  auto input = [&](uint8_t* dst, size_t n) -> ssize_t {
    n = std::min(n, bytes.size() - at);
    std::memcpy(dst, bytes.data() + at, n);
    at += n;
    return ssize_t(n);
  };
  codecs::CodecReader reader(format, input, {}, input_room, kMostWindow);
  if (threads > 1) reader.use_threads(threads, {256 + bytes.size() % 512, kMostText / 4, 2});
  Read r;
  std::string buffer(out_room, '\0');
  for (size_t n; r.text.size() < kMostText && (n = reader.read(buffer.data(), out_room)) > 0;)
    r.text.append(buffer.data(), n);
  r.status = reader.status();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fastx::Compression format = codecs::sniff(data, size);
  if (format == fastx::Compression::none || format == fastx::Compression::gzip) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Read small = read_all(format, bytes, 3, 7);
  const Read large = read_all(format, bytes, 1 << 16, 1 << 16);
  const Read threads = read_all(format, bytes, 64, 1 << 12, 2 + unsigned(size % 2));
  const bool whole = small.text.size() < kMostText && large.text.size() < kMostText &&
                     threads.text.size() < kMostText;
  if (!whole) return 0;
  using Status = codecs::CodecReader::Status;
  for (const Read* other : {&large, &threads}) {
    if ((small.status == Status::ok) != (other->status == Status::ok)) std::abort();
    if (small.status == Status::ok && small.text != other->text) std::abort();
  }
  return 0;
}

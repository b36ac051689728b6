// Arbitrary bytes (mostly mutated zstd, xz and bzip2 streams), told apart by
// their magic bytes and read back twice: a few bytes of input and of text at a
// time, and in large pieces. Both reads must give the same verdict and, for a
// whole input, the same text; neither may take unbounded memory or time (text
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

Read read_all(fastx::Compression format, std::string_view bytes, size_t input_room,
              size_t out_room) {
  size_t at = 0;
  auto input = [&](uint8_t* dst, size_t n) -> ssize_t {
    n = std::min(n, bytes.size() - at);
    std::memcpy(dst, bytes.data() + at, n);
    at += n;
    return ssize_t(n);
  };
  codecs::CodecReader reader(format, input, {}, input_room, kMostWindow);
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
  const bool whole = small.text.size() < kMostText && large.text.size() < kMostText;
  if (!whole) return 0;
  using Status = codecs::CodecReader::Status;
  if ((small.status == Status::ok) != (large.status == Status::ok)) std::abort();
  if (small.status == Status::ok && small.text != large.text) std::abort();
  return 0;
}

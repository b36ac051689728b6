// Arbitrary bytes as a stream (plain or gzip) through the stream loader, then
// both layout checks and the decoding over the loaded text, as the whole-file
// run does for pipes and gzip files. Corrupt gzip data must be refused, never
// crash; the text handed back must be terminated and every record must lie
// inside it. The streaming run over the same bytes (on one thread or two) must
// refuse the same inputs with the same line and print the same for the rest
// (text that begins as reads or an archive do gets the refusal instead).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../tests/whole_reference.h"
#include "capture.h"
#include "reader/stages.h"
#include "tool/gc_run.h"

namespace {

std::string refusal(const fastx::StreamText& loaded) {
  if (loaded.status == fastx::StreamText::Status::read_error) return "";
  const std::string failed = vandu::tool::text_failure_message(loaded.status, loaded.compression);
  return failed.empty() ? "" : failed + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("stream", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != ssize_t(size) || ::lseek(fd, 0, SEEK_SET) != 0)
    std::abort();
  fastx::StreamText loaded = fastx::load_stream(fd, int64_t(size));
  ::lseek(fd, 0, SEEK_SET);
  vandu::tool::StreamOptions options;
  options.threads = 1 + int(size % 2);
  // Measured at its size, as the tool measures a regular file: plain text is
  // then read at the blocks' places.
  if (size % 4 >= 2) options.limit = int64_t(size);
  // Ordinary gzip also inflated on one or two workers, in chunks of a few hundred
  // bytes, so that chunk edges fall all through small streams.
  if (size % 8 >= 4) {
    options.inflate_threads = 1 + int(size / 8 % 2);
    options.inflate_chunk = 64 + size % 300;
  }
  const fuzz_support::Captured streamed = fuzz_support::capture(
      [&] { return vandu::tool::run_streaming(fd, "stream", int64_t(size), options); });
  ::close(fd);
  if (loaded.status != fastx::StreamText::Status::ok) {
    if (streamed.status != 1 || streamed.out != refusal(loaded)) std::abort();
    return 0;
  }
  // Text that begins as reads or an archive do is refused in one line.
  const std::string refused = vandu::tool::refusal_of_text(
      loaded.text, std::min(size_t(loaded.size), vandu::tool::kHeadBytes));
  if (!refused.empty()) {
    if (streamed.status != 1 || streamed.out != refused + "\n" || !streamed.err.empty())
      std::abort();
    return 0;
  }
  const fuzz_support::Captured whole = fuzz_support::capture([&] {
    testing_support::whole_text_report(std::string(loaded.text, size_t(loaded.size)), "stream");
    return 0;
  });
  if (streamed.status != 0 || streamed.out != whole.out || streamed.err != whole.err) std::abort();
  if (loaded.text[loaded.size] != '\0') std::abort();
  if (loaded.compression == fastx::Compression::none &&
      (loaded.size != int64_t(size) || std::memcmp(loaded.text, data, size) != 0))
    std::abort();
  const fastx::Layout counted = fastx::count_loaded(loaded.text, loaded.size, "stream");
  auto* records =
      static_cast<SeqRecord*>(std::calloc(size_t(counted.count) + 1, sizeof(SeqRecord)));
  const fastx::Decoded decoded = fastx::decode_loaded(
      loaded.text, loaded.size, loaded.size + 1, records, counted.count, "stream", &counted.walk);
  int64_t total = 0;
  for (int64_t i = 0; i < decoded.records; ++i) {
    const SeqRecord& r = records[i];
    if (r.bases < loaded.text || r.bases + r.length > loaded.text + loaded.size + 1) std::abort();
    if (r.quals && (reinterpret_cast<char*>(r.quals) + r.length > loaded.text + loaded.size + 1))
      std::abort();
    total += r.length;
  }
  if (total != decoded.bases) std::abort();
  std::free(records);
  // The loaded text lives until exit in the tool; here it is given back.
  fastx::release_stream_text(loaded);
  return 0;
}

// The same bytes through the whole-file run and the streaming run, the latter
// fed in chunks of small random sizes so that chunk boundaries fall anywhere:
// standard output, standard error and status must be identical (text that
// begins as reads or an archive do gets the streaming run's refusal instead). The first
// four bytes of an input seed the chunk sizes; the rest is the text (plain:
// compressed input is the stream target's).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../tests/whole_reference.h"
#include "capture.h"
#include "decompress/codecs.h"
#include "tool/gc_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t seed;
  std::memcpy(&seed, data, 4);
  const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
  // A file that begins with a compression magic (gzip, zstd, xz, bzip2) is
  // decompressed, not read as text: the stream target covers it.
  if (codecs::sniff(reinterpret_cast<const uint8_t*>(text.data()), text.size()) !=
      fastx::Compression::none)
    return 0;
  std::mt19937 rng(seed);
  std::vector<size_t> sizes;
  for (int i = 0; i < 16; ++i) sizes.push_back(1 + rng() % (seed % 3 == 0 ? 4 : 97));

  const fuzz_support::Captured whole = fuzz_support::capture([&] {
    testing_support::whole_text_report(text, "in");
    return 0;
  });
  const int fd = ::memfd_create("text", MFD_CLOEXEC);
  if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
  ::lseek(fd, 0, SEEK_SET);
  vandu::tool::StreamOptions options;
  options.block_sizes = &sizes;
  options.threads = 1 + int(seed % 2);  // the reading thread beside the decoding one, or not
  // A file measured at its size, as the tool measures a regular file: with two
  // threads its blocks are read at their places, by either thread.
  if ((seed >> 2) % 2) options.limit = int64_t(text.size());
  const fuzz_support::Captured streamed = fuzz_support::capture(
      [&] { return vandu::tool::run_streaming(fd, "in", int64_t(text.size()), options); });
  ::close(fd);
  // Text that begins as reads or an archive do is refused in one line.
  const std::string refused =
      vandu::tool::refusal_of_text(text.data(), std::min(text.size(), vandu::tool::kHeadBytes));
  if (!refused.empty()) {
    if (streamed.status != 1 || streamed.out != refused + "\n" || !streamed.err.empty())
      std::abort();
    return 0;
  }
  if (streamed.status != 0 || streamed.out != whole.out || streamed.err != whole.err) {
    std::fprintf(stderr, "whole:\n%s%s--\nstreamed (status %d):\n%s%s", whole.out.c_str(),
                 whole.err.c_str(), streamed.status, streamed.out.c_str(), streamed.err.c_str());
    std::abort();
  }
  return 0;
}

// Stream input for the whole-file engine: a pipe, standard input or a gzip
// file (one member, concatenated members, BGZF) read to its end into one
// growing buffer, through the same chunked input as the streaming engine.
#include <sys/mman.h>

#include <algorithm>

#include "decompress/chunk_source.h"
#include "reader/stages.h"
#include "util/read_loop.h"

namespace fastx {
namespace {

// Room made ahead of each read: as much as was read so far, within these
// bounds, so that a small input maps (and the kernel zeroes) little.
constexpr int64_t kLeastStep = int64_t(64) << 10;
constexpr int64_t kMostStep = int64_t(64) << 20;

constexpr int64_t kPage = int64_t(4) << 10;
constexpr int64_t kHugePage = int64_t(2) << 20;

// A zero-filled anonymous mapping, advised to use huge pages once it is large
// enough for them, grown by mremap (the kernel moves the pages; nothing is
// copied by hand).
struct GrowingBuffer {
  char* data = nullptr;
  int64_t capacity = 0;

  bool reserve(int64_t bytes) {
    if (bytes <= capacity) return true;
    int64_t want = std::max(bytes, capacity * 2);
    const int64_t unit = want >= kHugePage ? kHugePage : kPage;
    want = (want + unit - 1) / unit * unit;
    void* p = data ? ::mremap(data, size_t(capacity), size_t(want), MREMAP_MAYMOVE)
                   : ::mmap(nullptr, size_t(want), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    data = static_cast<char*>(p);
    capacity = want;
    if (capacity >= kHugePage) ::madvise(data, size_t(capacity), MADV_HUGEPAGE);
    return true;
  }
};

}  // namespace

StreamText load_stream(int fd, int64_t size_hint) {
  StreamText out;
  GrowingBuffer buf;
  if (!buf.reserve(std::max<int64_t>(size_hint + 1, kLeastStep))) {
    out.out_of_memory = true;
    return out;
  }
  ChunkSource source(fd, -1, size_hint > 0 ? size_hint : -1);
  out.compression = source.compression();
  // Sequence text usually inflates to about four times its compressed size;
  // that is only a first guess, the buffer grows with the text.
  if (source.compressed() && size_hint > 0) buf.reserve(std::min(size_hint, INT64_MAX / 8) * 4 + 1);
  int64_t size = 0;
  for (;;) {
    if (!buf.reserve(size + std::clamp(size, kLeastStep, kMostStep) + 1)) {
      out.out_of_memory = true;
      break;
    }
    const size_t got = source.read(
        buf.data + size, size_t(std::min<int64_t>(buf.capacity - size - 1, vandu::io::kReadChunk)));
    if (got == 0) break;
    size += int64_t(got);
  }
  out.status = source.status();  // a failure of the input is told before the memory's
  if (out.status != DecodeStatus::ok || out.out_of_memory) {
    ::munmap(buf.data, size_t(buf.capacity));  // nothing of a failed load is kept
    return out;
  }
  buf.data[size] = '\0';  // the mapping is zero-filled; this states it
  out.text = buf.data;
  out.size = size;
  out.capacity = buf.capacity;
  return out;
}

void release_stream_text(StreamText& text) {
  if (text.text) ::munmap(text.text, size_t(text.capacity));
  text.text = nullptr;
  text.size = text.capacity = 0;
}

}  // namespace fastx

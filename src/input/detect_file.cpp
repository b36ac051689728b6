// The detection table over a regular file: its first bytes read where they
// lie, the first bytes of its text decompressed from its start, its end.
#include <unistd.h>

#include <algorithm>
#include <string>

#include "decompress/chunk_source.h"
#include "input/detect.h"
#include "util/read_loop.h"

namespace vandu::input {

Kind detect_file(int fd, int64_t size, size_t head_bytes, bool archives) {
  const size_t want = std::min({head_bytes, kPeekBytes, size_t(std::max<int64_t>(size, 0))});
  std::string head(want, '\0');
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t r = io::pread_some(fd, head.data() + got, head.size() - got, int64_t(got));
    if (r <= 0) break;
    got += size_t(r);
  }
  head.resize(got);
  if (!archives) return detect(head);
  const TextHead text = [fd, size](char* dst, size_t n) {
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    if (offset < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return size_t(0);
    size_t decoded = 0;
    {
      fastx::ChunkSource source(fd, size, size);
      if (source.compressed())
        for (size_t r; decoded < n && (r = source.read(dst + decoded, n - decoded)) > 0;)
          decoded += r;
    }
    ::lseek(fd, offset, SEEK_SET);
    return decoded;
  };
  const Ends ends{[fd](void* dst, size_t n, int64_t at) { return io::pread_some(fd, dst, n, at); },
                  size};
  return detect(head, text, &ends);
}

}  // namespace vandu::input

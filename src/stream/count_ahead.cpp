// Walking the rest of a regular file ahead of the decoding.
#include "stream/count_ahead.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "util/read_loop.h"

namespace fastx {
namespace {

constexpr size_t kPiece = size_t(256) << 10;

}  // namespace

int64_t count_ahead(int fd, int64_t from, int64_t limit, LayoutWalker walker) {
  // Each piece is read with one byte more than is walked: the walk looks at
  // the byte after a newline.
  std::unique_ptr<char[]> buf(new char[kPiece + 1]);
  int64_t at = from;
  bool short_read = false;
  while (at < limit && !walker.ended) {
    const size_t want = size_t(std::min<int64_t>(int64_t(kPiece) + 1, limit - at));
    size_t got = 0;
    while (!short_read && got < want) {
      const ssize_t r = vandu::io::pread_some(fd, buf.get() + got, want - got, at + int64_t(got));
      if (r < 0) return -1;
      if (r == 0) short_read = true;
      got += size_t(r);
    }
    std::memset(buf.get() + got, 0, kPiece + 1 - got);  // past the end of the file
    const bool last = at + int64_t(want) == limit;
    const size_t walk = last ? want : want - 1;
    walker.run(buf.get(), 0, walk, last);
    at += int64_t(walk);
  }
  return walker.walk.count;
}

}  // namespace fastx

// The layout count of a regular file learnt ahead of the decoding: the rest of
// the text walked once from where the walk stands, so that the decoder need
// not keep open the outcomes of records that outrun the count.
#pragma once

#include <cstdint>

#include "reader/layout_walker.h"

namespace fastx {

// Walks the text from byte `from` to byte `limit` of the regular file fd
// (read with pread, so a reader of fd is not disturbed; zero bytes after a
// short read, as the reader gives them), going on from `walker`. Returns the
// final count, or -1 when the file cannot be read.
int64_t count_ahead(int fd, int64_t from, int64_t limit, LayoutWalker walker);

}  // namespace fastx

// scan_gc_fd with the streaming engine's block sizes chosen by the caller, so
// that tests and fuzz targets put block boundaries everywhere.
#pragma once

#include <cstddef>
#include <vector>

#include "fast.h"

namespace fastx {

GcFile scan_gc_blocks(int fd, int64_t limit, const GcScanOptions& options,
                      const std::vector<size_t>* block_sizes);

}  // namespace fastx

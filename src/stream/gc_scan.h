// scan_gc_fd with the streaming engine's block sizes chosen by the caller, so
// that tests and fuzz targets put block boundaries everywhere; and what other
// scans over the same pipeline (BAM records) share with it.
#pragma once

#include <cstddef>
#include <vector>

#include "decompress/chunk_source.h"
#include "fast.h"
#include "stream/block_pipeline.h"

namespace fastx {

// How a scan's input ended, as its GcFile says it.
[[nodiscard]] GcFile::Status status_of(ChunkSource::Status s);
// The pipeline of a scan on `threads` (0: the processors) over an input of
// `input_size` bytes (-1: not known): compressed input that can be decoded in
// pieces (gzip, zstd frames, xz blocks, bzip2 streams) takes the other
// processors, as vandu_gccount's run does.
PipelineSettings scan_settings(int threads, int64_t input_size);

GcFile scan_gc_blocks(int fd, int64_t limit, const GcScanOptions& options,
                      const std::vector<size_t>* block_sizes);

}  // namespace fastx

// BGZF members inflated as jobs on every processor, into the streaming
// pipeline's ring of blocks, which are handed on in text order.
#pragma once

#include "decompress/chunk_source.h"
#include "stream/block_pipeline.h"
#include "stream/block_ring.h"

namespace fastx::pipeline {

// Runs the text of a BGZF source through `ring` on `threads` threads (the
// calling thread and threads - 1 helpers; those that cannot be had leave the
// jobs to it): `take` gets every block in text order, as run_blocks gives
// them. Returns ok, or the source's failure after the blocks before it.
ChunkSource::Status run_bgzf(Ring& ring, ChunkSource& source, int threads, const BlockTake& take);

}  // namespace fastx::pipeline

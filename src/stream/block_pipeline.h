// The streaming reader's pipeline: a ring of text blocks filled from a
// ChunkSource, walked and decoded in order. With two or more processors one
// more thread reads (and, for plain text, also walks) while the calling thread
// decodes, and BGZF members inflate on every processor; the output is the
// same as on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decompress/chunk_source.h"
#include "fast.h"
#include "stream/stream_scan.h"

namespace fastx {

struct PipelineSettings {
  int threads = 1;                                   // 1: everything on the calling thread
  const std::vector<size_t>* block_sizes = nullptr;  // data bytes of each block in turn (tests)
  int64_t input_size = -1;  // bytes the source will read when known: small inputs get small blocks
  // Gzip that is not BGZF: inflated by the reading thread with this many
  // workers beside it (0: none), in chunks of inflate_chunk compressed bytes
  // (0: the default).
  unsigned inflate_threads = 0;
  size_t inflate_chunk = 0;
};

// Runs the text of `source` through `walker` and `decoder`. after_block runs
// on the calling thread after each decoded block. Returns ok, or the failure
// of the input (the walk and the decoding then stop where it came). BGZF
// members are inflated on all `threads`.
using AfterBlock = std::function<void(const TextBlock&)>;
ChunkSource::Status run_pipeline(ChunkSource& source, BlockWalker& walker, BlockDecoder& decoder,
                                 const PipelineSettings& settings, const AfterBlock& after_block);

// One block of run_pipeline's: decoded, walked, and settled as far as the
// walk's count allows.
void scan_block(const TextBlock& b, const ChunkSource& source, BlockWalker& walker,
                BlockDecoder& decoder);

// The same ring and threads for any reader of the text: `take` gets every
// block in text order, on the calling thread (text[1 .. to()) of each, with
// the bytes past to() given again at the start of the next block), and
// returns false when it wants no more of them. Returns ok (the text ended,
// or take wanted no more), or the failure of the input after the blocks
// before it.
using BlockTake = std::function<bool(const TextBlock&)>;
ChunkSource::Status run_blocks(ChunkSource& source, const PipelineSettings& settings,
                               const BlockTake& take);

// `count` processors capped by a cgroup cpu.max line ("QUOTA PERIOD" in
// microseconds, or "max PERIOD"); a line that reads as no quota leaves count
// as it is, and nothing in it can throw.
int cpu_max_limit(const std::string& cpu_max, int count);

}  // namespace fastx

// The parallel inflate's input: its settings for the workers it gets, and the
// compressed stream read in chunks, each with the overlap a worker may read past it.
#include "decompress/pinflate/impl.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace fastx::pinflate {

ParallelInflate::Impl::Impl(Reader r, Options o, std::string_view prefix)
    : reader(std::move(r)), asked(std::move(o)), opt(asked) {
  asked.chunk = std::max<size_t>(asked.chunk, 64);
  pending.assign(prefix.begin(), prefix.end());
  parallel = asked.threads >= 1;
  use_workers(asked.threads);
}

ParallelInflate::Impl::~Impl() {
  for (const JobPtr& j : jobs) wait(*j);
  for (const JobPtr& j : retired) wait(*j);
  for (Piece& p : pieces)
    if (p.resolve) p.resolve->settle(opt.out_block);
}

// The settings for `workers` workers: those asked for, the rest by default.
void ParallelInflate::Impl::use_workers(unsigned workers) {
  std::shared_ptr<ThreadPool> pool = std::move(opt.pool);
  opt = asked;
  opt.pool = std::move(pool);
  opt.threads = workers;
  // A chunk's text is about 4 × chunk on FASTQ: a few blocks a chunk.
  if (opt.out_block == 0) opt.out_block = std::min<size_t>(2 * opt.chunk, size_t(1) << 20);
  opt.out_block = std::max<size_t>(opt.out_block, 64);
  opt.overlap = std::min(opt.overlap, opt.chunk);
  if (opt.in_flight == 0) opt.in_flight = opt.threads + 1;
  // The calling thread inflates about twice as fast as a worker decodes:
  // one worker keeps pace with it over one chunk in three, up to four over
  // one in two; past that, the workers' chunks alone outrun it.
  if (opt.stride == 0) opt.stride = opt.threads <= 1 ? 3 : opt.threads <= 4 ? 2 : 1;
  if (opt.min_parallel == 0) opt.min_parallel = 2 * opt.chunk;
  if (opt.max_marker_symbols == 0) opt.max_marker_symbols = 8 * opt.chunk;
  if (opt.max_chunk_text == 0) opt.max_chunk_text = 16 * opt.chunk;
  blocks->keep = 2 * opt.in_flight + 8;
  segments->keep = opt.in_flight + opt.lookahead + 4;
  symbol_buffers->keep = opt.in_flight + 1;
}

// Once the input is known to be large enough for workers: the pool, and
// as many workers as it has threads (none: the calling thread alone).
void ParallelInflate::Impl::start_workers() {
  if (!opt.pool)
    opt.pool = opt.share_pool ? ThreadPool::shared(opt.threads)
                              : std::make_shared<ThreadPool>(opt.threads);
  const unsigned workers = std::min(opt.pool->size(), asked.threads);
  if (workers == 0) {
    parallel = false;
    opt.pool.reset();
  } else if (workers != opt.threads) {
    use_workers(workers);
  }
}

bool ParallelInflate::Impl::load_next() {
  if (eof) return false;
  may_fail_alloc(FaultSite::segment);
  // A segment's buffer goes back to the recycler when the last worker or
  // reader lets go of it.
  auto seg = SegPtr(new Segment, [r = segments](Segment* s) {
    r->give(std::move(s->bytes));
    delete s;
  });
  segments->take(seg->bytes);
  seg->offset = total;
  seg->bytes.resize(opt.chunk + opt.overlap);
  size_t have = std::min(pending.size(), opt.chunk);
  if (have > 0) {
    std::memcpy(seg->bytes.data(), pending.data(), have);
    pending.erase(pending.begin(), pending.begin() + have);
  }
  while (have < opt.chunk) {
    const ssize_t r = reader(seg->bytes.data() + have, opt.chunk - have);
    if (r < 0) read_failed = true;
    if (r <= 0) {
      eof = true;
      break;
    }
    have += size_t(r);
  }
  if (have == 0) return false;
  seg->own = have;
  seg->bytes.resize(have);
  total += have;
  if (parallel && !segs.empty() && segs.back()->offset + segs.back()->own == seg->offset) {
    Segment& prev = *segs.back();  // not yet handed to any worker
    const size_t tail = std::min(opt.overlap, have);
    const size_t at = prev.bytes.size();
    prev.bytes.resize(at + tail);
    std::memcpy(prev.bytes.data() + at, seg->bytes.data(), tail);
  }
  if (segs.empty()) first_seg = loaded;
  segs.push_back(std::move(seg));
  ++loaded;
  return true;
}

// Segment j once it is read (and its overlap filled, unless it is the last).
SegPtr ParallelInflate::Impl::segment(uint64_t j) {
  while (loaded <= j + 1 && load_next()) {
  }
  if (j < first_seg || j >= loaded) return nullptr;
  return segs[size_t(j - first_seg)];
}

// Segments wholly before `byte` are no longer needed by this thread.
void ParallelInflate::Impl::trim(uint64_t byte) {
  while (!segs.empty() && segs.front()->offset + segs.front()->own <= byte &&
         (!parallel || first_seg < next_job)) {
    segs.pop_front();
    ++first_seg;
  }
}

}  // namespace fastx::pinflate

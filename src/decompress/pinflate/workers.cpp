// The parallel inflate's workers: the block starts found in each chunk (kept
// for the chunk), a worker's decode from them, and chunks handed out ahead.
#include "decompress/pinflate/impl.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace fastx::pinflate {

uint64_t ParallelInflate::Impl::candidate(uint64_t j, const Segment& seg) {
  {
    std::lock_guard<std::mutex> lock(found_mu);
    const auto it = found.find(j);
    if (it != found.end()) return it->second;
  }
  uint64_t c = find_block_start(seg.bytes.data(), seg.bytes.size(), 0, uint64_t(seg.own) * 8);
  if (c != kNoStart) c += seg.offset * 8;
  const uint64_t f = opt.forced_start;
  if (f >= seg.offset * 8 && f < (seg.offset + seg.own) * 8 && f < c) c = f;
  std::lock_guard<std::mutex> lock(found_mu);
  found.emplace(j, c);
  return c;
}

// Chunk j's first start if a worker has looked for it: the calling thread
// does not search chunks itself (a chunk without a start is scanned whole).
bool ParallelInflate::Impl::known_candidate(uint64_t j, uint64_t& c) {
  std::lock_guard<std::mutex> lock(found_mu);
  const auto it = found.find(j);
  if (it == found.end()) return false;
  c = it->second;
  return true;
}

// The first start found in the chunks after the job's own, past `after`.
uint64_t ParallelInflate::Impl::next_target(Job& job, uint64_t after) {
  for (size_t i = 1; i < job.segs.size(); ++i) {
    const uint64_t c = candidate(job.index + i, *job.segs[i]);
    if (c != kNoStart && c > after) return c;
  }
  return kNoStart;
}

// A worker that runs out of memory leaves the chunk to the calling thread,
// as a chunk without a start.
void ParallelInflate::Impl::work_or_give_up(Job& job) {
  try {
    work(job);
  } catch (const std::bad_alloc&) {
    job.start = kNoStart;
    job.end = Job::End::none;
    job.nsym = 0;
    SymbolBuffer().swap(job.symbols);
    job.text = Text();
    job.span.reset();
  }
}

void ParallelInflate::Impl::work(Job& job) {
  const Segment& seg = *job.segs[0];
  const uint64_t base = seg.offset * 8;
  uint64_t from = candidate(job.index, seg);
  for (int tries = 0; from != kNoStart && tries < kTries; ++tries) {
    const Try t = try_start(job, from);
    if (t == Try::taken) {
      job.start = from;
      return;
    }
    job.nsym = 0;
    job.text = Text();
    job.text.recycler = blocks.get();
    job.span.reset();
    // Text past the caps from a start that held so far: another start in
    // the chunk would run into them too. The calling thread inflates it.
    if (t == Try::too_long) break;
    const uint64_t next = find_block_start(seg.bytes.data(), seg.bytes.size(), from - base + 1,
                                           seg.own * uint64_t(8));
    from = next == kNoStart ? kNoStart : next + base;
  }
  job.end = Job::End::none;
}

ParallelInflate::Impl::Try ParallelInflate::Impl::try_start(Job& job, uint64_t start) {
  const Segment& seg = *job.segs[0];
  const uint64_t base = seg.offset * 8;
  MarkerDecoder md;
  symbol_buffers->take(md.symbols());
  may_fail_alloc(FaultSite::symbols);
  md.set_limit(opt.max_marker_symbols);
  md.start(seg.bytes.data(), seg.bytes.size(), start - base);
  uint64_t target = next_target(job, start);
  for (;;) {
    const MarkerDecoder::Stop stop =
        md.run(target == kNoStart ? ~uint64_t(0) : target - base, true);
    const uint64_t at = base + md.position();
    if (stop == MarkerDecoder::Stop::boundary) {
      if (at == target) return finish(job, md, Job::End::target, at);
      target = next_target(job, at - 1);
      if (target == kNoStart) return finish(job, md, Job::End::open, at);
      continue;
    }
    if (stop == MarkerDecoder::Stop::final_block) return finish(job, md, Job::End::final_block, at);
    if (stop == MarkerDecoder::Stop::full) return Try::too_long;
    if (stop != MarkerDecoder::Stop::marker_free) return Try::failed;
    // 32 KiB free of markers: ISA-L goes on from this block boundary.
    const size_t n = md.size();
    may_fail_alloc(FaultSite::window);
    std::string window(kWindow, '\0');
    for (size_t i = 0; i < kWindow; ++i) window[i] = char(md.symbols()[n - kWindow + i]);
    finish(job, md, Job::End::none, at);
    auto isal = std::make_unique<IsalSpan>();
    isal->begin(at, seg.bytes.data() + (at - base) / 8, window);
    JobInput in(job.segs);
    for (;;) {
      const size_t left = opt.max_chunk_text - std::min<size_t>(opt.max_chunk_text, job.text.size);
      switch (isal->run_to(target, in, job.text, opt.out_block, left)) {
        case IsalSpan::Result::boundary:
          job.end = Job::End::target;
          job.end_bit = target;
          return Try::taken;
        case IsalSpan::Result::passed: target = next_target(job, target); break;
        case IsalSpan::Result::final_block:
          job.end = Job::End::final_block;
          job.end_bit = isal->end_bit();
          return Try::taken;
        case IsalSpan::Result::invalid: return Try::failed;
        case IsalSpan::Result::need_input:
        case IsalSpan::Result::paused:
          job.end = Job::End::live;
          job.span = std::move(isal);
          return Try::taken;
      }
    }
  }
}

ParallelInflate::Impl::Try ParallelInflate::Impl::finish(Job& job, MarkerDecoder& md, Job::End end,
                                                         uint64_t at) {
  job.nsym = md.size();
  job.symbols.swap(md.symbols());
  job.end = end;
  job.end_bit = at;
  return Try::taken;
}

void ParallelInflate::Impl::dispatch(uint64_t position_bit) {
  if (!parallel) return;
  retired.erase(
      std::remove_if(retired.begin(), retired.end(), [](const JobPtr& j) { return finished(*j); }),
      retired.end());
  while (jobs.size() + retired.size() < opt.in_flight) {
    const uint64_t j = next_job;
    // No further ahead than in_flight chunks of the workers': where chunks
    // are thrown away (no start found in them), input is not read on
    // without end.
    if (j > position_bit / (8 * opt.chunk) + uint64_t(opt.in_flight) * opt.stride) return;
    if (!segment(j + opt.lookahead)) {  // read as far as the job may look
      if (!segment(j)) return;
    }
    // Already inflated here, or the calling thread's to inflate.
    if ((j + 1) * opt.chunk * 8 <= position_bit || j % opt.stride != 0) {
      ++next_job;
      continue;
    }
    may_fail_alloc(FaultSite::job);
    auto job = std::make_shared<Job>();
    job->index = j;
    job->text.recycler = blocks.get();
    for (uint64_t k = j; k <= j + opt.lookahead; ++k) {
      SegPtr s = k >= first_seg && k < loaded ? segs[size_t(k - first_seg)] : nullptr;
      if (!s) break;
      job->segs.push_back(std::move(s));
    }
    ++next_job;
    ++stats.chunks;
    jobs.push_back(job);
    try {
      opt.pool->submit([this, job] {
        if (!job->cancelled) work_or_give_up(*job);
        std::lock_guard<std::mutex> lock(job->mu);
        job->done = true;
        job->cv.notify_all();
      });
    } catch (const std::bad_alloc&) {  // never to run: nothing waits for it
      jobs.pop_back();
      throw;
    }
  }
}

void ParallelInflate::Impl::drop_front() {
  ++stats.discarded;
  JobPtr j = std::move(jobs.front());
  jobs.pop_front();
  if (!finished(*j)) {  // its worker, once it runs, uses this inflate: waited for at the end
    j->cancelled = true;
    retired.push_back(std::move(j));
  }
}

}  // namespace fastx::pinflate

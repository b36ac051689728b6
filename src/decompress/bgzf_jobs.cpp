// BGZF members inflated as jobs on every processor: whole members taken from
// the source a ring's worth ahead, each block's members one job, the blocks
// handed on in order; the rest in order where the members stop being whole.
#include "decompress/bgzf_jobs.h"

#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "stream/helper_threads.h"

namespace fastx::pipeline {

// BGZF: the calling thread takes whole members from the source, a ring's
// worth ahead, and queues each block's members as one job; worker threads,
// and the calling thread while it waits, inflate the jobs; the calling thread
// walks and decodes the blocks in order. Should the stream stop being whole
// BGZF members, or a member not inflate whole as its BSIZE says, the rest is
// inflated in order from there, as the sequential inflate takes it.
ChunkSource::Status run_bgzf(Ring& ring, ChunkSource& source, int threads, const BlockTake& take) {
  Shared sh;
  std::vector<bool> done(kSlots, false);  // the job of the block in that slot is inflated
  auto inflate_job = [&](size_t j, inflate_state& state) {
    Slot& s = ring.slot(j);
    const size_t whole = ChunkSource::inflate_members(s.compressed, s.members, ring.data(j), state);
    std::lock_guard lock(sh.m);
    s.whole_members = whole;
    done[j % kSlots] = true;
    --sh.running;
    sh.cv.notify_all();
  };
  // Helpers that cannot be had leave the jobs to the calling thread.
  HelperStop stop(sh);
  for (int t = 1; t < threads; ++t) {
    HelperThreads::Helper* h = HelperThreads::start([&] {
      inflate_state state{};
      for (;;) {
        size_t j;
        {
          std::unique_lock lock(sh.m);
          sh.cv.wait(lock, [&] { return sh.stop || !sh.jobs.empty(); });
          if (sh.stop) return;
          j = sh.jobs.front();
          sh.jobs.pop_front();
          ++sh.running;
        }
        inflate_job(j, state);
      }
    });
    if (!h) break;
    stop.add(h);
  }
  auto own_state = std::make_unique<inflate_state>();
  size_t gathered = 0;              // blocks whose members were taken
  size_t in_order_from = SIZE_MAX;  // blocks from here on are read in order
  bool gathering = true;
  ChunkSource::Status status = ChunkSource::Status::ok;
  for (size_t j = 0;; ++j) {
    // Take members for the blocks ahead, leaving block j - 1 alone until j
    // has taken its carry. A block with no member to inflate queues no job.
    while (gathering && gathered + 1 < j + kSlots) {
      Slot& s = ring.slot(gathered);
      s.compressed.clear();
      s.members.clear();
      const bool whole = source.take_members(s.compressed, s.members, ring.capacity());
      if (!whole && s.members.empty()) {  // this block is read in order
        in_order_from = gathered;
        gathering = false;
        break;
      }
      s.data = 0;
      for (const BgzfMember& m : s.members) s.data += m.text;
      s.ended = whole && source.members_ended();
      s.whole_members = 0;
      if (!whole) in_order_from = gathered + 1;
      gathering = whole && !s.ended;
      {
        std::lock_guard lock(sh.m);
        done[gathered % kSlots] = s.members.empty();
        if (!s.members.empty()) sh.jobs.push_back(gathered);
      }
      sh.cv.notify_all();
      ++gathered;
    }
    if (j >= in_order_from) {
      if (!ring.read(j)) {
        status = source.status();
        break;
      }
    } else {
      // Wait for block j, inflating queued jobs meanwhile.
      for (;;) {
        size_t job;
        {
          std::unique_lock lock(sh.m);
          if (done[j % kSlots]) break;
          if (sh.jobs.empty()) {
            sh.cv.wait(lock, [&] { return done[j % kSlots] || !sh.jobs.empty(); });
            continue;
          }
          job = sh.jobs.front();
          sh.jobs.pop_front();
          ++sh.running;
        }
        inflate_job(job, *own_state);
      }
      Slot& s = ring.slot(j);
      if (s.whole_members < s.members.size()) {
        // A member that is not whole as its BSIZE says: no job goes on; the
        // block keeps the members before it, and the compressed bytes taken
        // from it on go back to the source, to be inflated in order.
        {
          std::unique_lock lock(sh.m);
          sh.jobs.clear();
          sh.cv.wait(lock, [&] { return sh.running == 0; });
        }
        size_t offset = 0;
        s.data = 0;
        for (size_t k = 0; k < s.whole_members; ++k) {
          offset += s.members[k].compressed;
          s.data += s.members[k].text;
        }
        std::vector<uint8_t> rest(s.compressed.begin() + ptrdiff_t(offset), s.compressed.end());
        for (size_t g = j + 1; g < gathered; ++g) {
          const std::vector<uint8_t>& c = ring.slot(g).compressed;
          rest.insert(rest.end(), c.begin(), c.end());
        }
        source.put_back(std::move(rest));
        s.ended = false;
        gathering = false;
        in_order_from = j + 1;
      }
    }
    const TextBlock& b = ring.prepare(j);
    if (!take(b) || b.last) break;
  }
  return status;
}

}  // namespace fastx::pipeline

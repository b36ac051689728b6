// The streaming pipeline's runs over the ring of text blocks: on the calling
// thread, with a reading thread, by positional reads, or BGZF's member jobs.
#include "stream/block_pipeline.h"

#include "decompress/bgzf_jobs.h"
#include "stream/block_ring.h"
#include "stream/count_ahead.h"
#include "stream/helper_threads.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <isa-l/igzip_lib.h>

namespace fastx {
namespace {

using pipeline::HelperStop;
using pipeline::kSlots;
using pipeline::Ring;
using pipeline::Shared;
using pipeline::Slot;

using Status = ChunkSource::Status;

constexpr size_t kBlockData = size_t(256) << 10;  // fits the second-level cache of one core
constexpr size_t kBgzfData = size_t(1) << 20;     // about 16 BGZF members: one inflate job
constexpr size_t kBgzfMember = size_t(64) << 10;  // the most text one BGZF member holds
constexpr size_t kLeastData = size_t(4) << 10;

// Data bytes per block: the defaults, or less for an input known to be small
// (its text fits in one block; gzip text is guessed at 8 times its input).
size_t block_capacity(const ChunkSource& source, int64_t input_size) {
  const size_t most = source.bgzf() ? kBgzfData : kBlockData;
  if (input_size < 0) return most;
  const size_t guess =
      size_t(std::min<int64_t>(input_size, int64_t(most))) * (source.compressed() ? 8 : 1) + 1;
  size_t capacity = source.bgzf() ? kBgzfMember : kLeastData;
  while (capacity < guess && capacity < most) capacity *= 2;
  return capacity;
}

Status run_inline(Ring& ring, ChunkSource& source, const BlockTake& take) {
  for (size_t j = 0;; ++j) {
    if (!ring.read(j)) return source.status();
    const TextBlock& b = ring.prepare(j);
    if (!take(b) || b.last) return Status::ok;
  }
}

// One reading thread fills the ring while the calling thread decodes and
// walks. Without a thread to read, the calling thread does it all.
Status run_threaded(Ring& ring, ChunkSource& source, const BlockTake& take) {
  Shared sh;
  std::exception_ptr thrown;  // what the reading thread could not do (memory)
  HelperStop stop(sh);
  HelperThreads::Helper* reader = HelperThreads::start([&] {
    try {
      for (size_t j = 0;; ++j) {
        {
          std::unique_lock lock(sh.m);
          sh.cv.wait(lock, [&] { return sh.stop || j + 1 < sh.decoded + ring.slots(); });
          if (sh.stop) return;
        }
        const bool ok = ring.read(j);
        {
          std::lock_guard lock(sh.m);
          if (!ok) sh.failed_at = j;
          sh.filled = j + 1;
        }
        sh.cv.notify_all();
        if (!ok || ring.slot(j).ended) return;
      }
    } catch (...) {
      std::lock_guard lock(sh.m);
      thrown = std::current_exception();
      sh.failed_at = sh.filled++;
      sh.cv.notify_all();
    }
  });
  if (!reader) return run_inline(ring, source, take);
  stop.add(reader);
  for (size_t j = 0;; ++j) {
    bool failed;
    {
      std::unique_lock lock(sh.m);
      sh.cv.wait(lock, [&] { return sh.filled > j; });
      failed = sh.failed_at == j;
    }
    if (failed) {
      if (thrown) std::rethrow_exception(thrown);
      return source.status();
    }
    const TextBlock& b = ring.prepare(j);
    const bool last = !take(b) || b.last;
    {
      std::lock_guard lock(sh.m);
      sh.decoded = j + 1;
    }
    sh.cv.notify_all();
    if (last) return Status::ok;
  }
}

// A regular file of plain text, read at the blocks' places in it: the reading
// thread takes the blocks in order, and the calling thread, instead of waiting
// for a block, reads the next one not yet taken itself, into its own cache.
// Both threads copy, and the blocks that the calling thread read are decoded
// where they are. What the text is does not depend on who read which block:
// a file that ends short of its limit gives zero bytes from where it ended
// (even in blocks read before that was known), and a read error ends the text
// at the block that met it, as the reading in order does.
class PositionalReads {
 public:
  PositionalReads(Ring& ring, ChunkSource& source) : ring_(ring), source_(source) {}

  struct Claim {
    size_t block;
    int64_t pos;  // where its data begins in the text
    size_t length, want;
  };

  // The next block to read, when the ring has room for it and the text has
  // not ended before it. Under the lock. A slot is read into again once the
  // block after its block is made (it copies the end of the block before).
  bool claim(Claim& c) {
    if (!can_claim()) return false;
    c.block = claimed_++;
    c.pos = next_pos_;
    c.want = ring_.wanted(c.block);
    c.length = size_t(std::min<int64_t>(int64_t(c.want), source_.limit() - c.pos));
    next_pos_ += int64_t(c.length);
    ended_ = c.length < c.want;
    return true;
  }

  // Reads the claimed block, outside the lock; then, under it, makes it ready.
  void read(const Claim& c, std::mutex& m) {
    Slot& s = ring_.slot(c.block);
    bool error = false;
    const size_t got = source_.read_at(ring_.data(c.block), c.pos, c.length, error);
    if (got < c.length) std::memset(ring_.data(c.block) + got, 0, c.length - got);
    s.data = c.length;
    s.ended = c.length < c.want;
    std::lock_guard lock(m);
    pos_[c.block % ring_.slots()] = c.pos;
    ready_[c.block % ring_.slots()] = c.block + 1;
    if (error)
      error_block_ = std::min(error_block_, c.block);
    else if (got < c.length)
      short_at_ = std::min(short_at_, c.pos + int64_t(got));
  }

  bool ready(size_t j) const { return ready_[j % ring_.slots()] == j + 1; }
  bool can_claim() const { return !ended_ && claimed_ + 1 < decoded_ + ring_.slots(); }
  bool done_claiming() const { return ended_; }
  void decoded(size_t j) { decoded_ = j + 1; }

  // Block j, ready, as the reading in order gives it. Under the lock. False
  // when a read error ends the text at this block (the reading in order would
  // not have read past a short end of the file to meet it).
  bool settle(size_t j) {
    Slot& s = ring_.slot(j);
    const int64_t pos = pos_[j % ring_.slots()];
    const int64_t end = pos + int64_t(s.data);
    if (short_at_ < end) {  // zero bytes from where the file ended
      const int64_t from = std::max(short_at_, pos);
      std::memset(ring_.data(j) + (from - pos), 0, size_t(end - from));
    }
    return !(error_block_ == j && short_at_ >= pos);
  }

  // Tells the source how the text ended. Under the lock.
  void finish(bool failed) {
    source_.end_positional(std::min(next_pos_, short_at_), !failed && short_at_ < next_pos_,
                           failed);
  }

 private:
  Ring& ring_;
  ChunkSource& source_;
  size_t claimed_ = 0, decoded_ = 0;
  int64_t next_pos_ = 0;
  bool ended_ = false;
  int64_t short_at_ = INT64_MAX;   // where the file ended short of the limit
  size_t error_block_ = SIZE_MAX;  // the first block whose reading failed
  int64_t pos_[kSlots] = {};
  size_t ready_[kSlots] = {};  // block + 1 of the block read into each slot
};

Status run_positional(Ring& ring, ChunkSource& source, const BlockTake& take) {
  Shared sh;
  PositionalReads reads(ring, source);
  HelperStop stop(sh);
  HelperThreads::Helper* reader = HelperThreads::start([&] {
    for (;;) {
      PositionalReads::Claim c;
      {
        std::unique_lock lock(sh.m);
        sh.cv.wait(lock, [&] { return sh.stop || reads.done_claiming() || reads.can_claim(); });
        if (sh.stop || !reads.claim(c)) return;
      }
      reads.read(c, sh.m);
      sh.cv.notify_all();
    }
  });
  if (!reader) return run_inline(ring, source, take);
  stop.add(reader);
  for (size_t j = 0;; ++j) {
    bool whole;
    {
      std::unique_lock lock(sh.m);
      while (!reads.ready(j)) {
        PositionalReads::Claim c;
        if (reads.claim(c)) {  // read a block rather than wait
          lock.unlock();
          reads.read(c, sh.m);
          sh.cv.notify_all();
          lock.lock();
        } else {
          sh.cv.wait(lock, [&] { return reads.ready(j) || reads.can_claim(); });
        }
      }
      whole = reads.settle(j);
      if (!whole) reads.finish(true);
    }
    if (!whole) return source.status();
    const TextBlock& b = ring.prepare(j);
    const bool last = !take(b) || b.last;
    {
      std::lock_guard lock(sh.m);
      reads.decoded(j);
      if (last) reads.finish(false);
    }
    sh.cv.notify_all();
    if (last) return Status::ok;
  }
}

}  // namespace

Status run_blocks(ChunkSource& source, const PipelineSettings& settings, const BlockTake& take) {
  source.inflate_in_parallel(settings.inflate_threads, settings.inflate_chunk);
  const size_t slots = source.bgzf() ? kSlots : settings.threads <= 1 ? 2 : kSlots;
  Ring ring(source, settings.block_sizes, slots, block_capacity(source, settings.input_size));
  if (source.bgzf()) return pipeline::run_bgzf(ring, source, settings.threads, take);
  if (settings.threads <= 1) return run_inline(ring, source, take);
  if (source.positional()) return run_positional(ring, source, take);
  return run_threaded(ring, source, take);
}

// Outcomes held open past this many entries, a regular file's text is walked
// to its end first: with the final count known, the decoder keeps nothing open.
constexpr size_t kMostHeld = size_t(1) << 16;

// The decoder takes the block first (with the layout count so far as its
// lower bound) and tells the walk which stretches it need not look at again.
void scan_block(const TextBlock& b, const ChunkSource& source, BlockWalker& walker,
                BlockDecoder& decoder) {
  decoder.decode(b, walker.count());
  walker.walk(b, &decoder.skips());
  decoder.settle(walker.count());
  if (decoder.held() > kMostHeld && !decoder.count_known() && source.limit() >= 0 &&
      !source.compressed()) {
    const int64_t count = count_ahead(source.fd(), source.file_offset(decoder.size()),
                                      source.file_offset(source.limit()), walker.machine());
    if (count >= 0) decoder.know_count(count);
  }
}

Status run_pipeline(ChunkSource& source, BlockWalker& walker, BlockDecoder& decoder,
                    const PipelineSettings& settings, const AfterBlock& after_block) {
  return run_blocks(source, settings, [&](const TextBlock& b) {
    scan_block(b, source, walker, decoder);
    after_block(b);
    return true;
  });
}

int cpu_max_limit(const std::string& cpu_max, int count) {
  std::istringstream in(cpu_max);
  std::string quota;
  long long period = 0;
  // "max" or a quota in microseconds per period; anything else is no limit.
  if (!(in >> quota >> period) || quota == "max" || period <= 0) return count;
  char* end = nullptr;
  const long long q = std::strtoll(quota.c_str(), &end, 10);
  if (end == quota.c_str() || *end != '\0' || q <= 0) return count;
  return int(std::max<long long>(1, std::min<long long>(count, q / period + (q % period != 0))));
}

int processors_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int count = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  std::ifstream cg("/proc/self/cgroup");
  std::string line;
  while (std::getline(cg, line)) {
    if (line.rfind("0::", 0) != 0) continue;
    std::ifstream max("/sys/fs/cgroup" + line.substr(3) + "/cpu.max");
    std::string text;
    if (std::getline(max, text)) count = cpu_max_limit(text, count);
  }
  return std::max(count, 1);
}

}  // namespace fastx

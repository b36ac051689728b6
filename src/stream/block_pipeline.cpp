// The ring of text blocks between the thread that reads or inflates and the
// thread that walks and decodes.
#include "stream/block_pipeline.h"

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

using Status = ChunkSource::Status;

constexpr size_t kBlockData = size_t(256) << 10;  // fits the second-level cache of one core
constexpr size_t kBgzfData = size_t(1) << 20;     // about 16 BGZF members: one inflate job
constexpr size_t kSlots = 8;                      // the most blocks in flight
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

struct Slot {
  std::unique_ptr<char[]> buffer;  // kCarry bytes, then the data, then kTail + 1
  size_t data = 0;                 // data bytes at buffer + kCarry
  bool ended = false;              // the text ends with this block
  TextBlock block;                 // set by prepare()
  // BGZF members to inflate into the data area.
  std::vector<uint8_t> compressed;
  std::vector<BgzfMember> members;
  size_t whole_members = 0;  // members that inflated whole, as their BSIZE says
};

// Block j lives in slot j % kSlots. Its data is read into the slot; prepare()
// puts the bytes that block j - 1 left over in front of it. A slot is filled
// again only when its block is decoded and the next block prepared.
class Ring {
 public:
  Ring(ChunkSource& source, const std::vector<size_t>* sizes, size_t slots, size_t capacity)
      : source_(source), sizes_(sizes), capacity_(capacity), slots_in_use_(slots) {
    if (sizes_)
      for (size_t s : *sizes_) capacity_ = std::max(capacity_, s);
    for (Slot& s : slots_)
      s.buffer.reset(new char[TextBlock::kCarry + capacity_ + TextBlock::kTail + 1]);
  }

  Slot& slot(size_t j) { return slots_[j % slots_in_use_]; }
  size_t slots() const { return slots_in_use_; }
  size_t capacity() const { return capacity_; }
  char* data(size_t j) { return slot(j).buffer.get() + TextBlock::kCarry; }

  // Data bytes block j is read with.
  size_t wanted(size_t j) const {
    if (sizes_ && !sizes_->empty()) return std::max<size_t>(1, (*sizes_)[j % sizes_->size()]);
    return capacity_;
  }

  // Reads block j's data from the source. False when the source failed.
  bool read(size_t j) {
    Slot& s = slot(j);
    const size_t want = wanted(j);
    s.data = 0;
    s.ended = false;
    while (s.data < want) {
      const size_t n = source_.read(data(j) + s.data, want - s.data);
      if (n == 0) {
        s.ended = true;
        break;
      }
      s.data += n;
    }
    return source_.status() == Status::ok;
  }

  // Makes block j: the bytes block j - 1 did not take, then j's data.
  const TextBlock& prepare(size_t j) {
    Slot& s = slot(j);
    size_t carry = 1;
    if (j == 0) {
      s.block.text = data(j) - 1;
      s.block.text[0] = '\n';
    } else {
      const TextBlock& prev = slot(j - 1).block;
      carry = prev.length - prev.to() + 1;
      s.block.text = data(j) - carry;
      std::memcpy(s.block.text, prev.text + prev.to() - 1, carry);
    }
    s.block.length = carry + s.data;
    s.block.last = s.ended;
    if (s.ended) std::memset(s.block.text + s.block.length, 0, TextBlock::kTail + 1);
    return s.block;
  }

 private:
  ChunkSource& source_;
  const std::vector<size_t>* sizes_;
  size_t capacity_;
  size_t slots_in_use_;  // fewer slots keep the blocks in cache on one thread
  Slot slots_[kSlots];
};

Status run_inline(Ring& ring, ChunkSource& source, const BlockTake& take) {
  for (size_t j = 0;; ++j) {
    if (!ring.read(j)) return source.status();
    const TextBlock& b = ring.prepare(j);
    if (!take(b) || b.last) return Status::ok;
  }
}

// What the threads of a run share, under one lock.
struct Shared {
  std::mutex m;
  std::condition_variable cv;
  size_t filled = 0;            // blocks ready for the decoding thread
  size_t decoded = 0;           // blocks it is done with
  size_t failed_at = SIZE_MAX;  // the block whose reading failed
  bool stop = false;
  std::deque<size_t> jobs;  // BGZF blocks waiting to be inflated
  size_t running = 0;       // jobs being inflated
};

// Stops the helpers of a run and waits for them, on every way out of it.
class HelperStop {
 public:
  explicit HelperStop(Shared& sh) : sh_(sh) {}
  ~HelperStop() {
    {
      std::lock_guard lock(sh_.m);
      sh_.stop = true;
    }
    sh_.cv.notify_all();
    for (HelperThreads::Helper* h : helpers_) HelperThreads::wait(h);
  }
  void add(HelperThreads::Helper* h) { helpers_.push_back(h); }

 private:
  Shared& sh_;
  std::vector<HelperThreads::Helper*> helpers_;
};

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

// BGZF: the calling thread takes whole members from the source, a ring's
// worth ahead, and queues each block's members as one job; worker threads,
// and the calling thread while it waits, inflate the jobs; the calling thread
// walks and decodes the blocks in order. Should the stream stop being whole
// BGZF members, or a member not inflate whole as its BSIZE says, the rest is
// inflated in order from there, as the sequential inflate takes it.
Status run_bgzf(Ring& ring, ChunkSource& source, int threads, const BlockTake& take) {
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
  Status status = Status::ok;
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

}  // namespace

Status run_blocks(ChunkSource& source, const PipelineSettings& settings, const BlockTake& take) {
  source.inflate_in_parallel(settings.inflate_threads, settings.inflate_chunk);
  const size_t slots = source.bgzf() ? kSlots : settings.threads <= 1 ? 2 : kSlots;
  Ring ring(source, settings.block_sizes, slots, block_capacity(source, settings.input_size));
  if (source.bgzf()) return run_bgzf(ring, source, settings.threads, take);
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

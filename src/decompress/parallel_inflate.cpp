// The chained parallel inflate: input in chunks, workers decoding ahead from
// found block starts, the calling thread accepting their text in order (or
// inflating on itself where no chunk chains), and the member's header and
// trailer checks.
#include "decompress/parallel_inflate.h"

#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "decompress/crc.h"
#include "decompress/deflate.h"
#include "decompress/gzip_header.h"

namespace fastx::pinflate {

// ---- failures on demand (tests) ----

namespace {
FaultHook& fault_hook() {
  static auto* hook = new FaultHook;
  return *hook;
}
// Asks the test hook, if any, whether to fail at `site`.
bool fault(FaultSite site) {
  const FaultHook& hook = fault_hook();
  return hook && hook(site);
}
void may_fail_alloc(FaultSite site) {
  if (fault(site)) throw std::bad_alloc();
}
thread_local bool in_pool = false;
}  // namespace

void set_fault_hook(FaultHook hook) { fault_hook() = std::move(hook); }

// ---- thread pool ----

struct ThreadPool::Impl {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool stop = false;
  std::vector<std::thread> threads;

  void loop() {
    in_pool = true;
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return stop || !tasks.empty(); });
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }
};

ThreadPool::ThreadPool(unsigned threads) : impl_(new Impl) {
  try {
    impl_->threads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      if (fault(FaultSite::thread)) break;
      impl_->threads.emplace_back([impl = impl_.get()] { impl->loop(); });
    }
  } catch (const std::system_error&) {  // no thread to be had (EAGAIN): the ones made work
  } catch (const std::bad_alloc&) {
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stop = true;
  }
  impl_->cv.notify_all();
  for (std::thread& t : impl_->threads) t.join();
}

void ThreadPool::submit(std::function<void()> task, bool first) {
  may_fail_alloc(FaultSite::task);
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (first)
      impl_->tasks.push_front(std::move(task));
    else
      impl_->tasks.push_back(std::move(task));
  }
  impl_->cv.notify_one();
}

unsigned ThreadPool::size() const { return unsigned(impl_->threads.size()); }

bool ThreadPool::on_worker() { return in_pool; }

std::shared_ptr<ThreadPool> ThreadPool::shared(unsigned threads) {
  static std::mutex mu;
  // Never destroyed: at exit its threads wait for tasks and are not joined,
  // so that nothing still running then outlives what it uses.
  static auto* pools = new std::map<unsigned, std::shared_ptr<ThreadPool>>;
  std::lock_guard<std::mutex> lock(mu);
  const auto it = pools->find(threads);
  if (it != pools->end()) return it->second;
  auto pool = std::make_shared<ThreadPool>(threads);
  if (pool->size() == threads) pools->emplace(threads, pool);
  return pool;
}

namespace {

// ---- input and output pieces ----

// Compressed bytes [offset, offset + own) of the stream, followed by up to
// `overlap` bytes after them (so that a decode may run past the chunk's end
// without a seam).
using Bytes = std::vector<uint8_t, NoInitAllocator<uint8_t>>;

struct Segment {
  uint64_t offset = 0;
  size_t own = 0;
  Bytes bytes;
};
using SegPtr = std::shared_ptr<Segment>;

// Buffers handed back for the next chunk or block: memory the process has
// touched already, instead of fresh pages for every chunk.
template <typename T>
struct Recycler {
  std::mutex mu;
  std::vector<T> free;
  size_t keep = 8;
  bool take(T& out) {
    std::lock_guard<std::mutex> lock(mu);
    if (free.empty()) return false;
    out = std::move(free.back());
    free.pop_back();
    return true;
  }
  void give(T&& item) {
    std::lock_guard<std::mutex> lock(mu);
    if (free.size() < keep) free.push_back(std::move(item));
  }
};
using BlockRecycler = Recycler<std::unique_ptr<uint8_t[]>>;

// ISA-L's state is 87 KB: one per chunk, span and member header would be fresh
// pages each time. They are kept for the whole process instead.
struct StateDeleter {
  void operator()(inflate_state* s) const;
};
using StatePtr = std::unique_ptr<inflate_state, StateDeleter>;
Recycler<std::unique_ptr<inflate_state>>& state_recycler() {
  static auto* r = [] {
    auto* made = new Recycler<std::unique_ptr<inflate_state>>;
    made->keep = 16;
    return made;
  }();
  return *r;
}
void StateDeleter::operator()(inflate_state* s) const {
  state_recycler().give(std::unique_ptr<inflate_state>(s));
}
StatePtr new_state() {
  may_fail_alloc(FaultSite::state);
  std::unique_ptr<inflate_state> s;
  if (!state_recycler().take(s)) s.reset(new inflate_state);
  return StatePtr(s.release());
}

// Contiguous input from a stream offset: a pointer and how many bytes (0 when
// there are none to be had).
struct Input {
  virtual std::pair<const uint8_t*, size_t> at(uint64_t offset) = 0;
  virtual ~Input() = default;
};

struct Block {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  size_t capacity = 0;
};

// Inflated text in blocks, with its length and CRC-32.
struct Text {
  std::vector<Block> blocks;
  uint64_t size = 0;
  uint32_t crc = 0;
  BlockRecycler* recycler = nullptr;  // where blocks of the usual size come from

  // Room at the end of the last block, a new block of `block` bytes if none.
  std::pair<uint8_t*, size_t> room(size_t block) {
    if (blocks.empty() || blocks.back().size == blocks.back().capacity) {
      may_fail_alloc(FaultSite::text);
      Block b;
      if (!recycler || !recycler->take(b.data)) b.data.reset(new uint8_t[block]);
      b.capacity = block;
      blocks.push_back(std::move(b));
    }
    Block& b = blocks.back();
    return {b.data.get() + b.size, b.capacity - b.size};
  }
  void commit(size_t n) {
    Block& b = blocks.back();
    crc = crc32_update(crc, b.data.get() + b.size, n);
    b.size += n;
    size += n;
  }
};

bool isal_between_blocks(const inflate_state& s) {
  return (s.block_state == ISAL_BLOCK_NEW_HDR || s.block_state == ISAL_BLOCK_HDR) &&
         s.read_in_length == 0 && s.tmp_in_size == 0;
}
// The final block was read and all its text written out (INPUT_DONE alone may
// still hold text back for want of output room).
bool isal_finished(const inflate_state& s) {
  return s.block_state == ISAL_BLOCK_FINISH ||
         (s.block_state == ISAL_BLOCK_INPUT_DONE && s.avail_out > 0);
}

// ISA-L inflating raw DEFLATE from a block boundary at any bit offset, with a
// preset window, to a target bit offset that is checked to be a block
// boundary of this decode.
class IsalSpan {
 public:
  static constexpr uint64_t kFeed = 64 << 10;

  enum class Result { boundary, passed, final_block, invalid, need_input, paused };

  IsalSpan() : s_(new_state()) {}

  void begin(uint64_t bit, const uint8_t* byte_at_bit, std::string_view window) {
    isal_inflate_init(s_.get());
    // The bit buffer is read and topped up below: start it empty whatever the
    // library's initialisation covers.
    s_->read_in = 0;
    s_->read_in_length = 0;
    s_->tmp_in_size = 0;
    s_->crc_flag = ISAL_DEFLATE;
    if (!window.empty())
      isal_inflate_set_dict(s_.get(), reinterpret_cast<uint8_t*>(const_cast<char*>(window.data())),
                            uint32_t(window.size()));
    s_->next_in = nullptr;
    s_->avail_in = 0;
    pending_ = false;
    const unsigned shift = unsigned(bit & 7);
    fed_ = bit & ~uint64_t(7);
    if (shift) {  // the first byte's bits from `bit` on, as ISA-L keeps unread bits
      s_->read_in = uint64_t(*byte_at_bit >> shift);
      s_->read_in_length = int32_t(8 - shift);
      fed_ += 8;
    }
  }

  // Inflates until `target` (kNoStart: none), at most about max_text bytes
  // of text this call. boundary: the decode has a block boundary at target;
  // passed: it went past target inside a block (and goes on); final_block:
  // the final block ended, at end_bit(); need_input: `in` had no more bytes.
  Result run_to(uint64_t target, Input& in, Text& out, size_t block, size_t max_text) {
    // A block boundary cannot lie behind the input already handed over: the
    // shortest block takes 10 bits.
    if (target != kNoStart && target < fed_) return Result::passed;
    const uint64_t start_size = out.size;
    const uint64_t stop_byte = target == kNoStart ? ~uint64_t(0) : target / 8;
    for (;;) {
      if (out.size - start_size >= max_text) return Result::paused;
      // Text ISA-L holds back for want of room is written out before any
      // look at its state or at more input.
      if (s_->avail_in == 0 && !pending_) {
        if (fed_ / 8 >= stop_byte) break;
        const auto [p, n] = in.at(fed_ / 8);
        if (n == 0) return Result::need_input;
        // Input in pieces of at most kFeed bytes, so that the text of one
        // step stays bounded (kFeed × 1032 at the most, the DEFLATE maximum).
        const uint64_t take = std::min<uint64_t>({n, stop_byte - fed_ / 8, kFeed});
        s_->next_in = const_cast<uint8_t*>(p);
        s_->avail_in = uint32_t(take);
        fed_ += take * 8;
      }
      const Result r = pump(out, block, start_size + max_text);
      if (r != Result::boundary) return r;
    }
    const unsigned tail = unsigned(target & 7);
    if (tail == 0) return isal_between_blocks(*s_) ? Result::boundary : Result::passed;
    const bool can_split =
        s_->tmp_in_size == 0 && s_->read_in_length + 8 <= 64 &&
        (s_->block_state == ISAL_BLOCK_NEW_HDR || s_->block_state == ISAL_BLOCK_HDR ||
         s_->block_state == ISAL_BLOCK_CODED);
    if (!can_split) return Result::passed;  // not between blocks; the byte is fed whole later
    const auto [p, n] = in.at(target / 8);
    if (n == 0) return Result::need_input;
    // The bits of the target's byte before the target, then a look.
    append_bits(p[0] & ((1u << tail) - 1), tail);
    s_->next_in = const_cast<uint8_t*>(p);
    s_->avail_in = 0;
    fed_ = target;
    const Result r = pump(out, block, ~uint64_t(0));
    if (r != Result::boundary) return r;
    if (isal_between_blocks(*s_)) return Result::boundary;
    if (s_->read_in_length + int32_t(8 - tail) > 64) return Result::invalid;
    append_bits(p[0] >> tail, 8 - tail);
    fed_ = (target / 8 + 1) * 8;
    return Result::passed;
  }

  uint64_t end_bit() const { return end_; }
  // Stream bit offset up to which input was handed to ISA-L.
  uint64_t fed() const { return fed_; }
  // Bits of input consumed so far (a stream offset).
  uint64_t consumed() const {
    return fed_ - uint64_t(s_->avail_in) * 8 - uint64_t(s_->read_in_length);
  }

 private:
  // Puts n bits after the ones ISA-L holds. Its buffer may hold more bits
  // than it counts (read ahead past its input): those are cleared first.
  void append_bits(uint32_t bits, unsigned n) {
    const unsigned have = unsigned(s_->read_in_length);
    const uint64_t kept = have >= 64 ? s_->read_in : s_->read_in & ((uint64_t(1) << have) - 1);
    s_->read_in = kept | uint64_t(bits) << have;
    s_->read_in_length = int32_t(have + n);
  }

  // Inflates the input given; `boundary` here means "wants more input".
  Result pump(Text& out, size_t block, uint64_t text_limit) {
    for (;;) {
      const auto [dst, room] = out.room(block);
      s_->next_out = dst;
      s_->avail_out = uint32_t(std::min<size_t>(room, uint32_t(1) << 30));
      const uint32_t asked = s_->avail_out;
      const int r = isal_inflate(s_.get());
      out.commit(asked - s_->avail_out);
      if (r < 0) return Result::invalid;
      if (isal_finished(*s_)) {
        end_ = consumed();
        return Result::final_block;
      }
      // Never stop with text held back: ISA-L drops it when the next call
      // meets invalid data, and the sequential inflate would have given it.
      pending_ = s_->avail_out == 0;
      if (!pending_) return Result::boundary;
      (void)text_limit;
    }
  }

  StatePtr s_;
  bool pending_ = false;  // the last call filled its output: more text may be held back
  uint64_t fed_ = 0;      // stream bit offset up to which input was handed to ISA-L
  uint64_t end_ = 0;
};

// A chunk decoded ahead by a worker.
struct Job {
  enum class End { none, target, final_block, open, live, invalid };

  uint64_t index = 0;
  std::vector<SegPtr> segs;  // its own chunk, then the ones it may inflate into

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::atomic<bool> cancelled{false};  // thrown away before a worker took it: not decoded

  uint64_t start = kNoStart;  // the block start it decoded from
  SymbolBuffer symbols;
  size_t nsym = 0;
  Text text;
  End end = End::none;
  uint64_t end_bit = 0;
  std::unique_ptr<IsalSpan> span;  // End::live: ISA-L in the middle of a block
};
using JobPtr = std::shared_ptr<Job>;

struct JobInput : Input {
  const std::vector<SegPtr>& segs;
  explicit JobInput(const std::vector<SegPtr>& s) : segs(s) {}
  std::pair<const uint8_t*, size_t> at(uint64_t offset) override {
    for (const SegPtr& s : segs)
      if (offset >= s->offset && offset < s->offset + s->own)
        return {s->bytes.data() + (offset - s->offset), s->own - size_t(offset - s->offset)};
    return {nullptr, 0};
  }
};

// A chunk's symbols replaced with their bytes, off the calling thread: by a
// worker, or by the calling thread itself when it needs the text first.
struct Resolve {
  SymbolBuffer symbols;
  size_t nsym = 0;
  std::string window;  // the 32 KiB before the chunk
  Text text;
  std::atomic<bool> claimed{false};
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool failed = false;  // no memory for the text where it ran: fill() again

  void fill(size_t block) {
    BlockRecycler* recycler = text.recycler;
    text = Text();
    text.recycler = recycler;
    for (size_t at = 0; at < nsym;) {
      const auto [dst, room] = text.room(block);
      const size_t n = std::min(room, nsym - at);
      resolve_markers(symbols.data() + at, n, window, dst);  // a whole window: no marker fails
      text.commit(n);
      at += n;
    }
  }
  // Runs the resolve unless another thread has taken it.
  void run(size_t block) {
    if (claimed.exchange(true)) return;
    bool ok = true;
    try {
      fill(block);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    std::lock_guard<std::mutex> lock(mu);
    failed = !ok;
    done = true;
    cv.notify_all();
  }
  // Until no thread works on it (the text may have failed).
  void settle(size_t block) {
    run(block);
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done; });
  }
  // The text, made here if it was not made: may throw std::bad_alloc.
  void wait(size_t block) {
    settle(block);
    if (!failed) return;
    fill(block);
    failed = false;
  }
  bool ready() {
    std::lock_guard<std::mutex> lock(mu);
    return done;
  }
};

}  // namespace

// ---- the inflate ----

struct ParallelInflate::Impl {
  Impl(Reader r, Options o, std::string_view prefix)
      : reader(std::move(r)), asked(std::move(o)), opt(asked) {
    asked.chunk = std::max<size_t>(asked.chunk, 64);
    pending.assign(prefix.begin(), prefix.end());
    parallel = asked.threads >= 1;
    use_workers(asked.threads);
  }

  ~Impl() {
    for (const JobPtr& j : jobs) wait(*j);
    for (const JobPtr& j : retired) wait(*j);
    for (Piece& p : pieces)
      if (p.resolve) p.resolve->settle(opt.out_block);
  }

  // The settings for `workers` workers: those asked for, the rest by default.
  void use_workers(unsigned workers) {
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
  void start_workers() {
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

  std::shared_ptr<BlockRecycler> blocks = std::make_shared<BlockRecycler>();
  std::shared_ptr<Recycler<Bytes>> segments = std::make_shared<Recycler<Bytes>>();
  std::shared_ptr<Recycler<SymbolBuffer>> symbol_buffers =
      std::make_shared<Recycler<SymbolBuffer>>();

  // ---- input ----
  Reader reader;
  Options asked;                 // the settings given
  Options opt;                   // those in force
  std::vector<uint8_t> pending;  // bytes given with the constructor
  std::deque<SegPtr> segs;
  uint64_t first_seg = 0;  // index of segs.front()
  uint64_t loaded = 0;     // segments read
  uint64_t total = 0;      // bytes read
  bool eof = false;
  bool read_failed = false;

  bool load_next() {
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
  SegPtr segment(uint64_t j) {
    while (loaded <= j + 1 && load_next()) {
    }
    if (j < first_seg || j >= loaded) return nullptr;
    return segs[size_t(j - first_seg)];
  }

  struct StoreInput : Input {
    Impl& impl;
    explicit StoreInput(Impl& i) : impl(i) {}
    std::pair<const uint8_t*, size_t> at(uint64_t offset) override {
      const SegPtr s = impl.segment(offset / impl.opt.chunk);
      if (!s || offset >= s->offset + s->own) return {nullptr, 0};
      return {s->bytes.data() + (offset - s->offset), s->own - size_t(offset - s->offset)};
    }
  };
  StoreInput store{*this};

  // Segments wholly before `byte` are no longer needed by this thread.
  void trim(uint64_t byte) {
    while (!segs.empty() && segs.front()->offset + segs.front()->own <= byte &&
           (!parallel || first_seg < next_job)) {
      segs.pop_front();
      ++first_seg;
    }
  }

  // ---- block starts, memoized per chunk ----
  std::mutex found_mu;
  std::map<uint64_t, uint64_t> found;

  uint64_t candidate(uint64_t j, const Segment& seg) {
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
  bool known_candidate(uint64_t j, uint64_t& c) {
    std::lock_guard<std::mutex> lock(found_mu);
    const auto it = found.find(j);
    if (it == found.end()) return false;
    c = it->second;
    return true;
  }

  // The first start found in the chunks after the job's own, past `after`.
  uint64_t next_target(Job& job, uint64_t after) {
    for (size_t i = 1; i < job.segs.size(); ++i) {
      const uint64_t c = candidate(job.index + i, *job.segs[i]);
      if (c != kNoStart && c > after) return c;
    }
    return kNoStart;
  }

  // ---- workers ----
  static constexpr int kTries = 8;

  // A worker that runs out of memory leaves the chunk to the calling thread,
  // as a chunk without a start.
  void work_or_give_up(Job& job) {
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

  enum class Try { taken, failed, too_long };

  void work(Job& job) {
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

  Try try_start(Job& job, uint64_t start) {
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
      if (stop == MarkerDecoder::Stop::final_block)
        return finish(job, md, Job::End::final_block, at);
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
        const size_t left =
            opt.max_chunk_text - std::min<size_t>(opt.max_chunk_text, job.text.size);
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

  Try finish(Job& job, MarkerDecoder& md, Job::End end, uint64_t at) {
    job.nsym = md.size();
    job.symbols.swap(md.symbols());
    job.end = end;
    job.end_bit = at;
    return Try::taken;
  }

  static void wait(Job& job) {
    std::unique_lock<std::mutex> lock(job.mu);
    job.cv.wait(lock, [&] { return job.done; });
  }
  static bool finished(Job& job) {
    std::lock_guard<std::mutex> lock(job.mu);
    return job.done;
  }

  // ---- the chain, on the calling thread ----
  bool parallel;
  bool started = false;
  std::deque<JobPtr> jobs;
  std::vector<JobPtr> retired;  // thrown away before their worker finished
  uint64_t next_job = 1;

  void dispatch(uint64_t position_bit) {
    if (!parallel) return;
    retired.erase(std::remove_if(retired.begin(), retired.end(),
                                 [](const JobPtr& j) { return finished(*j); }),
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

  void drop_front() {
    ++stats.discarded;
    JobPtr j = std::move(jobs.front());
    jobs.pop_front();
    if (!finished(*j)) {  // its worker, once it runs, uses this inflate: waited for at the end
      j->cancelled = true;
      retired.push_back(std::move(j));
    }
  }

  // ---- state of the stream ----
  enum class Mode { header, chain, span, trailer, done };
  Mode mode = Mode::header;
  Status status = Status::ok;
  Stats stats;
  uint64_t pos_byte = 0;  // header, trailer: where they start
  uint64_t proven = 0;    // chain: a block boundary of the member's decode
  // The member's text so far, its last 32 KiB or more (fewer at its start):
  // trimmed only once it holds twice that, so that small pieces of text do
  // not move 32 KiB each.
  std::string recent;
  std::string_view window() const {
    const size_t n = std::min<size_t>(recent.size(), kWindow);
    return std::string_view(recent).substr(recent.size() - n);
  }
  uint32_t crc = 0;
  uint64_t isize = 0;
  std::unique_ptr<IsalSpan> span;
  std::vector<SegPtr> span_segs;  // input an adopted span may still point into

  // Text on its way out, in order: ready, or a chunk being resolved.
  struct Piece {
    std::shared_ptr<Resolve> resolve;
    Text text;
  };
  std::deque<Piece> pieces;
  std::deque<Block> out;  // text of pieces taken, for read()
  size_t out_pos = 0;

  void fail(Status s) {
    if (status == Status::ok) status = read_failed ? Status::read_error : s;
    mode = Mode::done;
  }

  void emit(Text& text) {
    for (const Block& b : text.blocks) remember(b.data.get(), b.size);
    pieces.push_back({nullptr, std::move(text)});
    text = Text();
  }

  // The front piece's text to `out`, counted into the member's CRC and size.
  void take_piece() {
    Piece p = std::move(pieces.front());
    pieces.pop_front();
    if (p.resolve) {
      p.resolve->wait(opt.out_block);
      p.text = std::move(p.resolve->text);
      symbol_buffers->give(std::move(p.resolve->symbols));
    }
    crc = crc32_combine(crc, p.text.crc, p.text.size);
    isize += p.text.size;
    for (Block& b : p.text.blocks)
      if (b.size > 0) out.push_back(std::move(b));
  }

  // Hands chunk f's symbols to a worker to resolve; the window moves on by
  // the chunk's last 32 KiB, resolved here.
  void resolve_later(Job& f) {
    may_fail_alloc(FaultSite::resolve);
    auto r = std::make_shared<Resolve>();
    r->text.recycler = blocks.get();
    r->window = window();
    const size_t tail = std::min<size_t>(f.nsym, kWindow);
    uint8_t last[kWindow];
    resolve_markers(f.symbols.data() + (f.nsym - tail), tail, window(), last);
    remember(last, tail);
    r->symbols = std::move(f.symbols);
    r->nsym = f.nsym;
    pieces.push_back({r, Text()});
    try {
      opt.pool->submit([r, block = opt.out_block] { r->run(block); }, true);
    } catch (const std::bad_alloc&) {  // the calling thread resolves it when it takes it
    }
  }

  void remember(const uint8_t* p, size_t n) {
    if (n >= kWindow) {
      recent.assign(reinterpret_cast<const char*>(p + n - kWindow), kWindow);
      return;
    }
    if (recent.size() + n > 2 * kWindow) recent.erase(0, recent.size() - (kWindow - n));
    recent.append(reinterpret_cast<const char*>(p), n);
  }

  void start_member() {
    if (!started) {
      started = true;
      segment(0);
      while (!eof && total < opt.min_parallel) load_next();
      if (eof && total < opt.min_parallel) parallel = false;
      if (parallel) start_workers();
    }
    const auto [p, n] = store.at(pos_byte);
    if (n == 0) {
      if (read_failed) return fail(Status::read_error);
      mode = Mode::done;
      return;
    }
    if (p[0] == 0) return zeros();
    GzipHeader header;
    uint64_t at = pos_byte;
    for (;;) {
      const auto [q, m] = store.at(at);
      if (m == 0) return fail(Status::truncated);
      size_t used = 0;
      const GzipHeader::Result r = header.feed(q, m, used);
      at += used;
      if (r == GzipHeader::Result::done) break;
      if (r == GzipHeader::Result::bad) return fail(Status::corrupt);
    }
    proven = at * 8;
    recent.clear();
    crc = 0;
    isize = 0;
    mode = Mode::chain;
  }

  // After the last member only zero bytes may come, up to the end (padding,
  // as gzip takes it); anything else there is corruption.
  void zeros() {
    parallel = false;  // no chunk is decoded ahead any more: input is let go as it is passed
    for (uint64_t at = pos_byte;;) {
      const auto [q, m] = store.at(at);
      if (m == 0) {
        if (read_failed) return fail(Status::read_error);
        mode = Mode::done;
        return;
      }
      if (std::find_if(q, q + m, [](uint8_t b) { return b != 0; }) != q + m)
        return fail(Status::corrupt);
      at += m;
      trim(at);
    }
  }

  void check_trailer() {
    while (!pieces.empty()) take_piece();  // the member's whole text in its CRC and size
    uint8_t t[8];
    for (int i = 0; i < 8; ++i) {
      const auto [p, n] = store.at(pos_byte + uint64_t(i));
      if (n == 0) return fail(Status::truncated);
      t[i] = p[0];
    }
    uint32_t want_crc = 0, want_size = 0;
    for (int i = 3; i >= 0; --i) {
      want_crc = want_crc << 8 | t[i];
      want_size = want_size << 8 | t[i + 4];
    }
    if (want_crc != crc || want_size != uint32_t(isize)) return fail(Status::corrupt);
    ++stats.members;
    pos_byte += 8;
    mode = Mode::header;
  }

  void start_span(uint64_t bit) {
    const auto [p, n] = store.at(bit / 8);
    span = std::make_unique<IsalSpan>();
    span_segs.clear();
    if (n == 0 && bit % 8 != 0) return fail(read_failed ? Status::read_error : Status::truncated);
    span->begin(bit, p, window());
    mode = Mode::span;
  }

  void chain() {
    dispatch(proven);
    trim(proven / 8);
    if (jobs.empty()) return start_span(proven);
    Job& f = *jobs.front();
    // A chunk further on than the next (the calling thread's own chunks lie
    // between): inflate up to it instead of waiting for it.
    if (f.index > proven / (8 * opt.chunk) + 1 && !finished(f)) return start_span(proven);
    wait(f);
    if (f.start == kNoStart || f.start < proven) return drop_front();
    if (f.start > proven || f.end == Job::End::invalid) return start_span(proven);
    // Markers name bytes of the window before the chunk's start: all of them
    // resolve against the same window. With a whole window none can fail, and
    // a worker does it; a shorter one (a member's first 32 KiB) is checked
    // here, in blocks of the usual size.
    if (window().size() == kWindow) {
      resolve_later(f);
      return accepted(f);
    }
    Text resolved;
    resolved.recycler = blocks.get();
    for (size_t done = 0; done < f.nsym;) {
      const auto [dst, room] = resolved.room(opt.out_block);
      const size_t n = std::min(room, f.nsym - done);
      if (!resolve_markers(f.symbols.data() + done, n, window(), dst)) {
        drop_front();
        return start_span(proven);
      }
      resolved.commit(n);
      done += n;
    }
    emit(resolved);
    symbol_buffers->give(std::move(f.symbols));
    accepted(f);
  }

  // Chunk f, resolved or on its way, is the member's text: its ISA-L text
  // follows, and the member goes on from where f ended.
  void accepted(Job& f) {
    emit(f.text);
    ++stats.accepted;
    switch (f.end) {
      case Job::End::target: proven = f.end_bit; break;
      case Job::End::final_block:
        pos_byte = (f.end_bit + 7) / 8;
        mode = Mode::trailer;
        break;
      case Job::End::open: start_span(f.end_bit); break;
      case Job::End::live:
        span = std::move(f.span);
        span_segs = f.segs;
        mode = Mode::span;
        break;
      default: break;
    }
    jobs.pop_front();
  }

  void advance_span() {
    dispatch(span->consumed());
    // The target: the start of the next chunk decoded ahead. While its
    // worker is still at it, the first start it found in the chunk (a later
    // one it may take instead is met in chain()); none yet: a step without.
    uint64_t target = kNoStart;
    while (!jobs.empty()) {
      Job& f = *jobs.front();
      uint64_t start = kNoStart;
      if (finished(f))
        start = f.start;
      else if (!known_candidate(f.index, start))
        break;
      if (start != kNoStart && start >= span->fed()) {
        target = start;
        break;
      }
      drop_front();
    }
    Text text;
    text.recycler = blocks.get();
    const IsalSpan::Result r = span->run_to(target, store, text, opt.out_block, opt.out_block);
    stats.sequential_bytes += text.size;
    emit(text);
    switch (r) {
      case IsalSpan::Result::boundary:
        proven = target;
        span.reset();
        span_segs.clear();
        mode = Mode::chain;
        break;
      case IsalSpan::Result::passed: drop_front(); break;
      case IsalSpan::Result::final_block:
        pos_byte = (span->end_bit() + 7) / 8;
        span.reset();
        span_segs.clear();
        mode = Mode::trailer;
        break;
      case IsalSpan::Result::invalid: fail(Status::corrupt); break;
      case IsalSpan::Result::need_input: fail(Status::truncated); break;
      case IsalSpan::Result::paused: break;
    }
    if (span) trim(span->consumed() / 8);
  }

  void step() {
    switch (mode) {
      case Mode::header: start_member(); break;
      case Mode::chain: chain(); break;
      case Mode::span: advance_span(); break;
      case Mode::trailer: check_trailer(); break;
      case Mode::done: break;
    }
  }

  size_t read(char* dst, size_t room) {
    for (;;) {
      if (!out.empty()) {
        Block& b = out.front();
        const size_t n = std::min(room, b.size - out_pos);
        std::memcpy(dst, b.data.get() + out_pos, n);
        out_pos += n;
        if (out_pos == b.size) {
          if (b.capacity == opt.out_block) blocks->give(std::move(b.data));
          out.pop_front();
          out_pos = 0;
        }
        return n;
      }
      if (room == 0) return 0;
      // The chain runs ahead of a piece still being resolved, by a few pieces.
      if (!pieces.empty() && (mode == Mode::done || pieces.size() > opt.in_flight ||
                              !pieces.front().resolve || pieces.front().resolve->ready())) {
        take_piece();
        continue;
      }
      if (mode == Mode::done) return 0;
      step();
    }
  }
};

ParallelInflate::ParallelInflate(Reader reader, Options options, std::string_view prefix)
    : impl_(new Impl(std::move(reader), std::move(options), prefix)) {}

ParallelInflate::~ParallelInflate() = default;

ParallelInflate::Reader ParallelInflate::fd_reader(int fd) {
  return [fd](uint8_t* dst, size_t n) -> ssize_t {
    for (;;) {
      const ssize_t r = ::read(fd, dst, n);
      if (r >= 0 || errno != EINTR) return r;
    }
  };
}

size_t ParallelInflate::read(char* dst, size_t room) { return impl_->read(dst, room); }
ParallelInflate::Status ParallelInflate::status() const { return impl_->status; }
ParallelInflate::Stats ParallelInflate::stats() const { return impl_->stats; }
int64_t ParallelInflate::input_bytes() const { return int64_t(impl_->total); }

}  // namespace fastx::pinflate

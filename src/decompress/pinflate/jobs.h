// A chunk decoded ahead by a worker (its input, its symbols or text, where its
// decode ended), and a chunk's markers resolved to text off the calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "decompress/deflate.h"
#include "decompress/pinflate/chunks.h"
#include "decompress/pinflate/isal_span.h"

namespace fastx::pinflate {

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

}  // namespace fastx::pinflate

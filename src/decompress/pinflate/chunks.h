// The parallel inflate's pieces of input and text: chunks of compressed bytes,
// the recyclers that hand their buffers back, ISA-L states kept for reuse, and
// text in blocks with its CRC; and the test hook's failures on demand.
#pragma once

#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "decompress/crc.h"
#include "decompress/deflate.h"
#include "decompress/parallel_inflate.h"

namespace fastx::pinflate {

// Whether the test hook, if any, asks for a failure at `site`.
bool fault(FaultSite site);
// Throws std::bad_alloc when the test hook asks for a failure at `site`.
void may_fail_alloc(FaultSite site);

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
inline Recycler<std::unique_ptr<inflate_state>>& state_recycler() {
  static auto* r = [] {
    auto* made = new Recycler<std::unique_ptr<inflate_state>>;
    made->keep = 16;
    return made;
  }();
  return *r;
}
inline void StateDeleter::operator()(inflate_state* s) const {
  state_recycler().give(std::unique_ptr<inflate_state>(s));
}
inline StatePtr new_state() {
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

}  // namespace fastx::pinflate

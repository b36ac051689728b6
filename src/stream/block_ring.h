// The ring of text blocks the streaming pipeline fills and walks in order,
// and what the threads of a run share: the pipeline's runs (block_pipeline.cpp)
// and BGZF's member jobs (decompress/bgzf_jobs.cpp) fill it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "decompress/chunk_source.h"
#include "stream/helper_threads.h"
#include "stream/stream_scan.h"

namespace fastx::pipeline {

constexpr size_t kSlots = 8;  // the most blocks in flight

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
    return source_.status() == ChunkSource::Status::ok;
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

}  // namespace fastx::pipeline

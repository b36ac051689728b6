// Windows of a record's bases counted as the bases pass, in pieces of any
// size: shared by the scans of FASTA/FASTQ text and of alignment reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "fast.h"
#include "kernels/kernels.h"

namespace fastx {

// Windows [k * step, k * step + size) over a record's bases, from prefix
// counts: each window open at a position keeps the counts there, and is
// closed by the counts at its end (or at the record's end).
class WindowCounter {
 public:
  WindowCounter(int64_t size, int64_t step) : size_(size), step_(step) {}

  void begin() {
    pos_ = 0;
    next_start_ = 0;
    total_ = {};
    open_.clear();
  }

  template <class Emit>
  void bases(const char* p, size_t n, Emit&& emit) {
    const auto& k = vandu::kernels::active();
    while (n > 0) {
      if (pos_ == next_start_) {  // a window starts at a base that exists
        open_.push_back(Open{pos_, total_.gc, total_.at});
        next_start_ += step_;
      }
      int64_t until = next_start_;
      if (!open_.empty()) until = std::min(until, open_.front().start + size_);
      const size_t take = size_t(std::min<int64_t>(int64_t(n), until - pos_));
      const vandu::kernels::TextCounts c = k.count_text(p, take);
      total_.gc += c.gc;
      total_.at += c.at;
      pos_ += int64_t(take);
      p += take;
      n -= take;
      while (!open_.empty() && open_.front().start + size_ == pos_) close_front(emit);
    }
  }

  // The record ended: the windows still open are cut at its end.
  template <class Emit>
  void end(Emit&& emit) {
    while (!open_.empty()) close_front(emit);
  }

 private:
  struct Open {
    int64_t start, gc, at;
  };
  template <class Emit>
  void close_front(Emit&& emit) {
    const Open& o = open_.front();
    emit(GcWindow{o.start, pos_, total_.gc - o.gc, total_.at - o.at});
    open_.pop_front();
  }

  int64_t size_, step_;
  int64_t pos_ = 0;
  int64_t next_start_ = 0;
  struct {
    int64_t gc = 0, at = 0;
  } total_;
  std::deque<Open> open_;
};

}  // namespace fastx

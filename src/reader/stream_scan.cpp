// The streaming reader's window: chunks are walked and decoded up to a short
// tail that the next chunk completes.
#include "reader/stream_scan.h"

#include <cstring>

namespace fastx {
namespace {

// Bytes kept back at the end of every chunk but the last, so that the walk
// and the decoder can look past the bytes they take.
constexpr size_t kTail = StreamDecoder::kLookahead;

}  // namespace

TextScanner::TextScanner() : window_(new char[kWindow + 1 + 2 * kTail]) { window_[0] = '\n'; }

char* TextScanner::space(size_t* room) {
  *room = kWindow + 1 - filled_;
  return window_.get() + filled_;
}

void TextScanner::commit(size_t n) {
  filled_ += n;
  if (filled_ > kTail + 1) process(false);
}

void TextScanner::finish() { process(true); }

bool TextScanner::take_first_byte(char* first) {
  if (!started_ || first_taken_) return false;
  first_taken_ = true;
  *first = first_;
  return true;
}

void TextScanner::process(bool at_end) {
  char* text = window_.get();
  if (!started_) {
    started_ = true;
    first_ = filled_ > 1 ? text[1] : '\0';
    decoder_.emplace(first_ == '>');
  }
  const size_t to = at_end ? filled_ : filled_ - kTail;
  if (at_end) std::memset(text + filled_, 0, kTail + 1);
  walker_.run(text, 1, to, at_end);
  decoder_->run(text, 1, to, at_end, outcomes_);
  size_ += int64_t(to - 1);
  if (at_end) {
    totals_ = outcomes_.finish(walker_.walk.count, warnings_);
    return;
  }
  outcomes_.settle(walker_.walk.count, warnings_);
  // Keep the byte before the next one to take, and the tail.
  std::memmove(text, text + to - 1, filled_ - to + 1);
  filled_ = filled_ - to + 1;
}

}  // namespace fastx

// The streaming reader: the text arrives in blocks that overlap by a short
// tail; the layout walk and the decoder each take every block in turn (on one
// thread or on two), and what they find equals what the whole-file reader
// finds in the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fast.h"
#include "reader/layout_walker.h"
#include "stream/stream_decode.h"

namespace fastx {

// One block of text. text[0] is the byte before the first byte to take ('\n'
// at the start of the text); the walk and the decoder take text[1 .. to()).
// Unless the block is the last, the bytes after to() are taken with the next
// block, which starts with a copy of text[to() - 1 .. length).
struct TextBlock {
  static constexpr size_t kTail = StreamDecoder::kLookahead;  // bytes looked past to()
  static constexpr size_t kCarry = kTail + 1;                 // most bytes copied forward

  char* text = nullptr;
  size_t length = 0;  // text[0 .. length) holds text; kTail zero bytes follow a last block
  bool last = false;

  size_t to() const { return last ? length : (length > kCarry ? length - kTail : 1); }
};

// The walk's half: runs on the blocks in order, on any one thread.
class BlockWalker {
 public:
  void walk(const TextBlock& block) { walker_.run(block.text, 1, block.to(), block.last); }
  int64_t count() const { return walker_.walk.count; }
  const LayoutWalk& result() const { return walker_.walk; }

 private:
  LayoutWalker walker_;
};

// The decoder's half: runs on the blocks in order, on any one thread, and
// keeps the outcomes that depend on the layout count.
class BlockDecoder {
 public:
  // `lower` is a layout count reached so far (never more than the final one).
  void decode(const TextBlock& block, int64_t lower);
  // The final layout count: settles every outcome.
  void finish(int64_t count);

  // The first byte of the text, once the first block was decoded (0 for an
  // empty text); taken once.
  bool take_first_byte(char* first);
  // Skip warnings that are sure to print, in text order.
  std::vector<DropWarning>& warnings() { return warnings_; }

  int64_t size() const { return size_; }
  char first_byte() const { return first_; }
  Totals totals() const { return totals_; }
  size_t held() const { return outcomes_.held(); }

 private:
  std::optional<StreamDecoder> decoder_;
  CapacityOutcomes outcomes_;
  std::vector<DropWarning> warnings_;
  Totals totals_;
  int64_t size_ = 0;
  char first_ = '\0';
  bool first_taken_ = false;
};

}  // namespace fastx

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
  // With the decoder's skips for this block, the stretches it vouches for are
  // not looked at again.
  void walk(const TextBlock& block, const std::vector<WalkSkip>* skips = nullptr) {
    if (skips)
      walker_.run(block.text, 1, block.to(), block.last, skips->data(), skips->size());
    else
      walker_.run(block.text, 1, block.to(), block.last);
  }
  int64_t count() const { return walker_.walk.count; }
  const LayoutWalk& result() const { return walker_.walk; }
  const LayoutWalker& machine() const { return walker_; }

 private:
  LayoutWalker walker_;
};

// The decoder's half: runs on the blocks in order, on any one thread, and
// keeps the outcomes that depend on the layout count.
//
// In FASTA text every record is decoded: the layout count, which leaves out a
// header line that follows a header line, sets no capacity there (FASTQ text
// keeps it, for its accept rule). The layout counts given to it stand for
// the capacity they set, capacity() below.
class BlockDecoder {
 public:
  static constexpr int64_t kNoCapacity = INT64_MAX;
  // The capacity that a layout count sets: none in FASTA text.
  int64_t capacity(int64_t count) const { return fasta_ ? kNoCapacity : count; }

  // Told of every record as it is decoded (before the first block).
  void set_listener(RecordListener* listener) { listener_ = listener; }

  // `lower` is a layout count reached so far (never more than the final one).
  void decode(const TextBlock& block, int64_t lower);
  // The layout count has reached `lower`: settles what that decides.
  void settle(int64_t lower) { outcomes_.settle(capacity(lower), warnings_); }
  // The final layout count, learnt ahead of the end of the text.
  void know_count(int64_t count) {
    outcomes_.know(capacity(count));
    settle(count);
  }
  bool count_known() const { return outcomes_.known(); }
  // The final layout count: settles every outcome.
  void finish(int64_t count);

  // The first byte of the text, once a block brought it (0 for an empty
  // text, once its last block was decoded); taken once.
  bool take_first_byte(char* first);
  // Skip warnings that are sure to print, in text order.
  std::vector<DropWarning>& warnings() { return warnings_; }

  int64_t size() const { return size_; }
  char first_byte() const { return first_; }
  Totals totals() const { return totals_; }
  size_t held() const { return outcomes_.held(); }
  // What the last decoded block tells the walk of the same block.
  const std::vector<WalkSkip>& skips() const { return skips_; }

 private:
  std::optional<StreamDecoder> decoder_;
  RecordListener* listener_ = nullptr;
  CapacityOutcomes outcomes_;
  std::vector<DropWarning> warnings_;
  std::vector<WalkSkip> skips_;
  Totals totals_;
  int64_t size_ = 0;
  char first_ = '\0';
  bool first_taken_ = false;
  bool fasta_ = false;
};

}  // namespace fastx

// The decoder's half of the streaming reader.
#include "stream/stream_scan.h"

namespace fastx {

void BlockDecoder::decode(const TextBlock& block, int64_t lower) {
  skips_.clear();
  if (!decoder_) {
    // The mode and the first-byte check come from the first byte of text: a
    // block that brings none (an empty BGZF member, say) decides nothing,
    // unless the text ends there empty. Until the decoder starts, nothing was
    // taken, so text[1] of a block is the first byte of the text.
    if (block.length <= 1 && !block.last) return;
    first_ = block.length > 1 ? block.text[1] : '\0';
    fasta_ = first_ == '>';
    decoder_.emplace(fasta_, listener_);
  }
  const size_t to = block.to();
  decoder_->run(block.text, 1, to, block.last, outcomes_, &skips_);
  size_ += int64_t(to - 1);
  settle(lower);
}

void BlockDecoder::finish(int64_t count) { totals_ = outcomes_.finish(capacity(count), warnings_); }

bool BlockDecoder::take_first_byte(char* first) {
  if (!decoder_ || first_taken_) return false;
  first_taken_ = true;
  *first = first_;
  return true;
}

}  // namespace fastx

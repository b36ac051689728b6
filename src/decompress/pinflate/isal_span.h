// ISA-L inflating raw DEFLATE from a block boundary at any bit offset, with a
// preset window, up to a target block boundary: the calling thread's inflate
// and a worker's once its chunk's window is known.
#pragma once

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decompress/deflate.h"
#include "decompress/pinflate/chunks.h"

namespace fastx::pinflate {

inline bool isal_between_blocks(const inflate_state& s) {
  return (s.block_state == ISAL_BLOCK_NEW_HDR || s.block_state == ISAL_BLOCK_HDR) &&
         s.read_in_length == 0 && s.tmp_in_size == 0;
}
// The final block was read and all its text written out (INPUT_DONE alone may
// still hold text back for want of output room).
inline bool isal_finished(const inflate_state& s) {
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

}  // namespace fastx::pinflate

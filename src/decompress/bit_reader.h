// Least-significant-bit-first reader over a span of bytes, as DEFLATE packs
// its fields. Reading past the end gives zero bits and marks the reader as
// overrun, so that a decoder checks once per block instead of once per field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fastx::pinflate {

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size, uint64_t bit) : data_(data), size_(size) {
    seek(bit);
  }

  void seek(uint64_t bit) {
    next_ = size_t(bit >> 3);
    buf_ = 0;
    count_ = 0;
    refill();
    const unsigned drop = unsigned(bit & 7);
    buf_ >>= drop;
    count_ -= drop;
  }

  // Bits consumed from the start of the span.
  uint64_t position() const { return uint64_t(next_) * 8 - count_; }
  bool overrun() const { return position() > uint64_t(size_) * 8; }
  size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }

  // The next n bits (n <= 32) without consuming them.
  uint32_t peek(unsigned n) {
    if (count_ < n) refill();
    return uint32_t(buf_ & ((uint64_t(1) << n) - 1));
  }
  // The next n bits when at least n are buffered (after refill(), 56 are).
  uint32_t peek_buffered(unsigned n) const { return uint32_t(buf_ & ((uint64_t(1) << n) - 1)); }
  void skip(unsigned n) {
    buf_ >>= n;
    count_ -= n;
  }
  uint32_t get(unsigned n) {
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }
  // Drops the bits up to the next byte boundary.
  void align() { skip(count_ & 7); }

  // Tops the buffer up to at least 56 bits.
  void refill() {
    if (next_ + 8 <= size_) {
      uint64_t word;
      std::memcpy(&word, data_ + next_, 8);
      buf_ |= word << count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      const uint64_t byte = next_ < size_ ? data_[next_] : 0;
      buf_ |= byte << count_;
      ++next_;
      count_ += 8;
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;  // next byte to load
  uint64_t buf_ = 0;
  unsigned count_ = 0;  // bits in buf_
};

}  // namespace fastx::pinflate

// DEFLATE (RFC 1951) pieces for decoding a stream from the middle: Huffman
// tables, the dynamic block header, a finder of block starts, and a decoder
// that runs with its 32 KiB window unknown. Such a decoder writes 16-bit
// symbols: a byte below 256, or a marker (256 + w) that stands for byte w of
// the 32 KiB that preceded its start, replaced once those are known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "decompress/bit_reader.h"

namespace fastx::pinflate {

constexpr uint32_t kWindow = 32768;

// Leaves new elements uninitialised on resize: symbol and byte buffers are
// written before they are read, and zero-filling them costs a pass.
template <typename T>
struct NoInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() = default;
  template <typename U>
  NoInitAllocator(const NoInitAllocator<U>&) {}
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using SymbolBuffer = std::vector<uint16_t, NoInitAllocator<uint16_t>>;
constexpr uint16_t kMarkerBase = 256;
constexpr uint64_t kNoStart = ~uint64_t(0);

// A canonical Huffman code: a table over the next kFastBits bits for the
// short codes, a walk over the code lengths for the longer ones.
class Huffman {
 public:
  static constexpr unsigned kFastBits = 12;

  enum class Rule {
    complete,            // every code must be used (the code-length and literal/length codes)
    complete_or_single,  // distance codes: also one code of length 1, or none at all
  };
  // Builds the code for lengths[0..n). False when the lengths are
  // over-subscribed or incomplete beyond what `rule` lets through.
  bool build(const uint8_t* lengths, unsigned n, Rule rule);

  // For a literal/length code (after build): the next kFastBits bits as up
  // to three literals at once, a match length with its extra bits, or one
  // other symbol. Bits 0-3: the bits they take (0: a longer code, or none;
  // decode_buffered() tells); bits 4-5: how many literals; bit 6: a length;
  // then the literals' bytes from bit 8 on, the length, or the symbol.
  static constexpr uint32_t kLength = 0x40;
  void build_runs();
  uint32_t run(uint32_t bits) const { return runs_[bits]; }

  // For a distance code (after build): the next kFastBits bits as a distance
  // with its extra bits: bits 0-3 the bits taken (0: they do not fit, or no
  // valid code; decode_buffered() and the extra bits tell), the distance from
  // bit 8 on.
  void build_distances();
  uint32_t distance(uint32_t bits) const { return runs_[bits]; }

  // The next symbol, consumed, with at least kFastBits bits buffered; -1
  // when the bits are no code.
  int decode_buffered(BitReader& in) const {
    const uint16_t e = fast_[in.peek_buffered(kFastBits)];
    if (e & 15) {
      in.skip(e & 15);
      return e >> 4;
    }
    return decode_slow(in);
  }

 private:
  int decode_slow(BitReader& in) const;
  void fill_fast();  // fast_ from count_ and symbols_

  uint16_t fast_[1u << kFastBits];  // symbol << 4 | length; length 0: longer code or none
  uint16_t count_[16];              // codes of each length
  uint16_t symbols_[320];           // symbols in canonical order
  uint32_t runs_[1u << kFastBits];  // see run() and distance()
};

enum class HeaderStatus { ok, invalid, overrun };

// The code lengths of a dynamic block whose three header bits were read:
// lengths[0..nlit) for literals and lengths, lengths[nlit..nlit+ndist) for
// distances. Checks every rule of the header that the lengths alone can show
// (HLIT, HDIST, a complete code-length code, repeats inside the table, a
// length for end-of-block).
HeaderStatus read_dynamic_lengths(BitReader& in, uint8_t (&lengths)[320], unsigned& nlit,
                                  unsigned& ndist);

// The first bit offset in [from_bit, to_bit) where a block provably could
// start: a non-final dynamic block whose header passes every check (including
// complete literal/length and distance codes), or the block right after a
// stored block (found by LEN and its complement at a byte boundary, the three
// bits before it zero, the block after it of a valid type). kNoStart if none.
// Fixed-Huffman blocks have nothing to test and are not found.
uint64_t find_block_start(const uint8_t* data, size_t size, uint64_t from_bit, uint64_t to_bit);

// Decodes blocks from a block header with the window unknown, into symbols.
// Resumable: each run() stops at a block boundary (or an end) and the next run
// goes on from there.
class MarkerDecoder {
 public:
  enum class Stop {
    boundary,     // at a block boundary at or past the stop offset
    marker_free,  // at a block boundary; the last 32 KiB of output hold no marker
    final_block,  // after the final block; position() is where its last bit ended
    invalid,      // the bits are no valid DEFLATE data
    overrun,      // the data ended inside a block
    full,         // the output reached the limit set
  };

  void start(const uint8_t* data, size_t size, uint64_t bit);
  // Output past this many symbols stops the decode (Stop::full).
  void set_limit(size_t symbols) { limit_ = symbols; }
  // Decodes until a block boundary at or past stop_bit, or, when
  // stop_marker_free, until a block boundary behind 32 KiB free of markers.
  Stop run(uint64_t stop_bit, bool stop_marker_free);

  // Bit offset reached (a block boundary after boundary / marker_free).
  uint64_t position() const { return position_; }
  SymbolBuffer& symbols() { return out_; }
  size_t size() const { return size_; }  // symbols written (symbols() may be longer)
  // Bit offsets of every block header passed, in order (the start included).
  const std::vector<uint64_t>& boundaries() const { return boundaries_; }
  bool has_markers_in_tail() const;

 private:
  // Room for `more` symbols, and kSlack past them that copies may overwrite.
  static constexpr size_t kSlack = 32;
  bool ensure(size_t more) {
    return (size_ + more + kSlack <= out_.size() && size_ + more <= limit_) || grow(more);
  }
  bool grow(size_t more);
  Stop stored_block(BitReader& in);
  Stop coded_block(BitReader& in, const Huffman& lit, const Huffman& dist);

  const uint8_t* data_ = nullptr;
  size_t bytes_ = 0;
  uint64_t position_ = 0;
  SymbolBuffer out_;
  size_t size_ = 0;
  size_t limit_ = ~size_t(0);
  std::vector<uint64_t> boundaries_;
  Huffman lit_, dist_;
};

// Writes the bytes of symbols[0..n) to dst, markers taken from `window`, the
// bytes that preceded the symbols (up to 32 KiB; fewer at a member's start).
// False if a marker reaches before the window.
bool resolve_markers(const uint16_t* symbols, size_t n, std::string_view window, uint8_t* dst);

}  // namespace fastx::pinflate

// Huffman codes, the dynamic header, the block-start finder and the decoder
// with an unknown window, after RFC 1951.
#include "decompress/deflate.h"

#include <algorithm>
#include <cstring>

#include "kernels/kernels.h"

// Table fills visit every bit pattern of a table; their comparisons say
// nothing about the input that the checks of the code lengths do not, and
// traced for coverage they would cost a fuzzer most of its time.
#if defined(__clang__)
#define VANDU_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define VANDU_NO_COVERAGE
#endif

namespace fastx::pinflate {
namespace {

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length code's lengths are sent.
constexpr uint8_t kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The first 13 bits of a non-final dynamic header: BFINAL 0, BTYPE 2, HLIT
// and HDIST at most 29.
struct HeaderPrefix {
  bool ok[1u << 13];
  HeaderPrefix() {
    for (uint32_t v = 0; v < (1u << 13); ++v)
      ok[v] = (v & 7) == 4 && ((v >> 3) & 31) <= 29 && ((v >> 8) & 31) <= 29;
  }
};
const HeaderPrefix kPrefix;

struct FixedCodes {
  Huffman lit, dist;
  FixedCodes() {
    uint8_t l[288];
    std::fill(l, l + 144, 8);
    std::fill(l + 144, l + 256, 9);
    std::fill(l + 256, l + 280, 7);
    std::fill(l + 280, l + 288, 8);
    lit.build(l, 288, Huffman::Rule::complete);
    lit.build_runs();
    // Distance codes 30 and 31 have patterns but are invalid: the decoder
    // refuses them by value.
    uint8_t d[32];
    std::fill(d, d + 32, 5);
    dist.build(d, 32, Huffman::Rule::complete);
    dist.build_distances();
  }
};
const FixedCodes& fixed_codes() {
  static const FixedCodes codes;
  return codes;
}

// Kraft sum check: 0 complete, > 0 incomplete, < 0 over-subscribed.
int code_space_left(const uint8_t* lengths, unsigned n, uint16_t (&count)[16]) {
  std::fill(count, count + 16, 0);
  for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
  int left = 1;
  for (unsigned len = 1; len < 16; ++len) {
    left = left * 2 - count[len];
    if (left < 0) return -1;
  }
  return left;
}

bool acceptable(int left, const uint16_t (&count)[16], Huffman::Rule rule) {
  if (left < 0) return false;
  if (left == 0) return true;
  if (rule != Huffman::Rule::complete_or_single) return false;
  unsigned used = 0;
  for (unsigned len = 1; len < 16; ++len) used += count[len];
  return used == 0 || (used == 1 && count[1] == 1);
}

}  // namespace

bool Huffman::build(const uint8_t* lengths, unsigned n, Rule rule) {
  const int left = code_space_left(lengths, n, count_);
  if (!acceptable(left, count_, rule)) return false;
  count_[0] = 0;
  uint16_t offs[16];
  offs[1] = 0;
  for (unsigned len = 1; len < 15; ++len) offs[len + 1] = offs[len] + count_[len];
  for (unsigned s = 0; s < n; ++s)
    if (lengths[s]) symbols_[offs[lengths[s]]++] = uint16_t(s);
  fill_fast();
  return true;
}

VANDU_NO_COVERAGE void Huffman::fill_fast() {
  std::memset(fast_, 0, sizeof fast_);
  // Canonical codes, bit-reversed, spread over the fast table.
  uint32_t code = 0;
  unsigned k = 0;
  for (unsigned len = 1; len <= kFastBits; ++len) {
    for (unsigned i = 0; i < count_[len]; ++i, ++k, ++code) {
      uint32_t rev = 0;
      for (unsigned b = 0; b < len; ++b) rev |= ((code >> b) & 1) << (len - 1 - b);
      const uint16_t entry = uint16_t(symbols_[k] << 4 | len);
      for (uint32_t j = rev; j < (1u << kFastBits); j += 1u << len) fast_[j] = entry;
    }
    code <<= 1;
  }
}

VANDU_NO_COVERAGE void Huffman::build_runs() {
  for (uint32_t x = 0; x < (1u << kFastBits); ++x) {
    const uint16_t first = fast_[x];
    unsigned bits = first & 15;
    const unsigned sym = first >> 4;
    if (bits == 0 || sym >= 256) {
      runs_[x] = bits == 0 ? 0 : uint32_t(bits) | uint32_t(sym) << 8;
      // A length whose extra bits lie within the table's bits: the length itself.
      if (bits != 0 && sym >= 257 && sym <= 285 && bits + kLengthExtra[sym - 257] <= kFastBits) {
        const unsigned extra = kLengthExtra[sym - 257];
        const uint32_t len = kLengthBase[sym - 257] + ((x >> bits) & ((1u << extra) - 1));
        runs_[x] = (bits + extra) | kLength | len << 8;
      }
      continue;
    }
    uint32_t bytes = first >> 4;
    unsigned count = 1;
    // More literals whose codes lie wholly within the kFastBits bits (the
    // bits past them read as zeros, so a shorter code decodes the same).
    while (count < 3) {
      const uint16_t next = fast_[x >> bits];
      const unsigned len = next & 15;
      if (len == 0 || bits + len > kFastBits || (next >> 4) >= 256) break;
      bytes |= uint32_t(next >> 4) << (8 * count);
      bits += len;
      ++count;
    }
    runs_[x] = bits | count << 4 | bytes << 8;
  }
}

VANDU_NO_COVERAGE void Huffman::build_distances() {
  for (uint32_t x = 0; x < (1u << kFastBits); ++x) {
    const uint16_t e = fast_[x];
    const unsigned bits = e & 15, sym = e >> 4;
    runs_[x] = 0;
    if (bits == 0 || sym > 29 || bits + kDistExtra[sym] > kFastBits) continue;
    const unsigned extra = kDistExtra[sym];
    runs_[x] = (bits + extra) | (kDistBase[sym] + ((x >> bits) & ((1u << extra) - 1))) << 8;
  }
}

int Huffman::decode_slow(BitReader& in) const {
  const uint32_t bits = in.peek(15);
  int code = 0, first = 0, index = 0;
  for (unsigned len = 1; len < 16; ++len) {
    code |= int((bits >> (len - 1)) & 1);
    const int count = count_[len];
    if (code - first < count) {
      in.skip(len);
      return symbols_[index + code - first];
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

HeaderStatus read_dynamic_lengths(BitReader& in, uint8_t (&lengths)[320], unsigned& nlit,
                                  unsigned& ndist) {
  nlit = in.get(5) + 257;
  ndist = in.get(5) + 1;
  const unsigned ncl = in.get(4) + 4;
  if (nlit > 286 || ndist > 30) return HeaderStatus::invalid;
  uint8_t cl[19] = {};
  for (unsigned i = 0; i < ncl; ++i) cl[kClOrder[i]] = uint8_t(in.get(3));
  uint16_t count[16];
  if (code_space_left(cl, 19, count) != 0) return HeaderStatus::invalid;  // before any table
  // The code-length code (complete, lengths up to 7): a 128-entry table of
  // symbol | length << 8, filled in canonical order.
  uint16_t cltable[128];
  {
    uint32_t code = 0;
    for (unsigned len = 1; len < 8; ++len) {
      for (unsigned sym = 0; sym < 19; ++sym) {
        if (cl[sym] != len) continue;
        uint32_t rev = 0;
        for (unsigned b = 0; b < len; ++b) rev |= ((code >> b) & 1) << (len - 1 - b);
        for (uint32_t j = rev; j < 128; j += 1u << len) cltable[j] = uint16_t(sym | len << 8);
        ++code;
      }
      code <<= 1;
    }
  }
  const unsigned total = nlit + ndist;
  for (unsigned i = 0; i < total;) {
    if (in.overrun()) return HeaderStatus::overrun;
    const uint16_t e = cltable[in.peek(7)];
    in.skip(e >> 8);
    const unsigned sym = e & 0xff;
    if (sym < 16) {
      lengths[i++] = uint8_t(sym);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (i == 0) return HeaderStatus::invalid;
      value = lengths[i - 1];
      repeat = 3 + in.get(2);
    } else if (sym == 17) {
      repeat = 3 + in.get(3);
    } else {
      repeat = 11 + in.get(7);
    }
    if (i + repeat > total) return HeaderStatus::invalid;
    std::memset(lengths + i, value, repeat);
    i += repeat;
  }
  if (in.overrun()) return HeaderStatus::overrun;
  if (lengths[256] == 0) return HeaderStatus::invalid;
  return HeaderStatus::ok;
}

namespace {

// 64 bits of the stream from `bit` (zeros past the end).
uint64_t bits_at(const uint8_t* data, size_t size, uint64_t bit) {
  const size_t byte = size_t(bit >> 3);
  uint64_t word = 0;
  if (byte + 9 <= size) {
    std::memcpy(&word, data + byte, 8);
    const unsigned shift = unsigned(bit & 7);
    return shift ? word >> shift | uint64_t(data[byte + 8]) << (64 - shift) : word;
  }
  for (size_t i = 0; i < 9 && byte + i < size; ++i) {
    const unsigned at = unsigned(i * 8);
    const uint64_t b = data[byte + i];
    const unsigned shift = unsigned(bit & 7);
    if (at >= shift) {
      if (at - shift < 64) word |= b << (at - shift);
    } else {
      word |= b >> (shift - at);
    }
  }
  return word;
}

// The Kraft sums of four 3-bit code lengths (length 0: no code), in 128ths.
struct KraftOfFour {
  uint16_t sum[1u << 12];
  KraftOfFour() {
    for (uint32_t v = 0; v < (1u << 12); ++v) {
      sum[v] = 0;
      for (unsigned i = 0; i < 4; ++i) {
        const unsigned len = (v >> (3 * i)) & 7;
        if (len) sum[v] = uint16_t(sum[v] + (128u >> len));
      }
    }
  }
};
const KraftOfFour kKraft;

// The code-length code of a dynamic header at `bit` is complete: HCLEN and
// the 3-bit lengths after the first 13 bits, a Kraft sum from one load. Most
// offsets that pass the 13-bit checks fail here.
bool code_length_code_complete(const uint8_t* data, size_t size, uint64_t bit) {
  uint64_t x = bits_at(data, size, bit + 13);
  const unsigned ncl = unsigned(x & 15) + 4;
  x = (x >> 4) & ((uint64_t(1) << (3 * ncl)) - 1);  // 57 bits at most
  const unsigned kraft = kKraft.sum[x & 0xfff] + kKraft.sum[(x >> 12) & 0xfff] +
                         kKraft.sum[(x >> 24) & 0xfff] + kKraft.sum[(x >> 36) & 0xfff] +
                         kKraft.sum[x >> 48];
  return kraft == 128;
}

// A full check of a dynamic header at `bit` (its prefix already passed).
bool dynamic_header_at(const uint8_t* data, size_t size, uint64_t bit) {
  BitReader in(data, size, bit + 3);
  uint8_t lengths[320];
  unsigned nlit, ndist;
  if (read_dynamic_lengths(in, lengths, nlit, ndist) != HeaderStatus::ok) return false;
  uint16_t count[16];
  if (code_space_left(lengths, nlit, count) != 0) return false;
  const int left = code_space_left(lengths + nlit, ndist, count);
  return acceptable(left, count, Huffman::Rule::complete_or_single);
}

// The block after a stored block whose LEN is at byte b: its offset, or
// kNoStart when the bytes do not look like one.
uint64_t after_stored_at(const uint8_t* data, size_t size, size_t b) {
  if (b == 0 || b + 4 > size) return kNoStart;
  if (data[b - 1] >> 5) return kNoStart;  // the header's or the padding's bits
  const uint32_t len = data[b] | uint32_t(data[b + 1]) << 8;
  const uint32_t nlen = data[b + 2] | uint32_t(data[b + 3]) << 8;
  if ((len ^ 0xffff) != nlen) return kNoStart;
  const size_t next = b + 4 + len;
  if (next >= size) return kNoStart;
  const unsigned type = (data[next] >> 1) & 3;
  if (type == 3) return kNoStart;
  if (type == 0 &&
      !(next + 5 <= size && ((data[next + 1] | uint32_t(data[next + 2]) << 8) ^ 0xffff) ==
                                (data[next + 3] | uint32_t(data[next + 4]) << 8)))
    return kNoStart;
  if (type == 2 && !((data[next] & 1) == 0 && next + 2 <= size &&
                     kPrefix.ok[(data[next] | uint32_t(data[next + 1]) << 8) & 0x1fff] &&
                     dynamic_header_at(data, size, uint64_t(next) * 8)))
    return kNoStart;
  return uint64_t(next) * 8;
}

}  // namespace

uint64_t find_block_start(const uint8_t* data, size_t size, uint64_t from_bit, uint64_t to_bit) {
  to_bit = std::min<uint64_t>(to_bit, uint64_t(size) * 8);
  uint64_t best = kNoStart;
  // Dynamic headers: the first 13 bits tested at 48 offsets at once (BFINAL
  // 0, BTYPE 2, HLIT and HDIST at most 29: neither is 30 or 31), then the
  // code-length code's Kraft sum and the full header check for the few left.
  for (uint64_t base = from_bit; base < to_bit && best == kNoStart;) {
    const uint64_t w = bits_at(data, size, base);
    const uint64_t n = std::min<uint64_t>(48, to_bit - base);
    const uint64_t hlit_high = (w >> 4) & (w >> 5) & (w >> 6) & (w >> 7);
    const uint64_t hdist_high = (w >> 9) & (w >> 10) & (w >> 11) & (w >> 12);
    uint64_t candidates = ~w & ~(w >> 1) & (w >> 2) & ~hlit_high & ~hdist_high;
    candidates &= (uint64_t(1) << n) - 1;
    for (; candidates != 0; candidates &= candidates - 1) {
      const uint64_t bit = base + uint64_t(__builtin_ctzll(candidates));
      if (code_length_code_complete(data, size, bit) && dynamic_header_at(data, size, bit)) {
        best = bit;
        break;
      }
    }
    base += n;
  }
  // Stored blocks before that: the block after the first one found whose next
  // block starts in range and earlier.
  for (size_t b = size_t(from_bit >> 3); uint64_t(b) * 8 < std::min(best, to_bit); ++b) {
    const uint64_t next = after_stored_at(data, size, b);
    if (next != kNoStart && next >= from_bit && next < std::min(best, to_bit)) {
      best = next;
      break;
    }
  }
  return best;
}

void MarkerDecoder::start(const uint8_t* data, size_t size, uint64_t bit) {
  data_ = data;
  bytes_ = size;
  position_ = bit;
  size_ = 0;
  boundaries_.clear();
}

// A scan of the last 32 KiB, done at block boundaries only: cheaper than
// following markers through every copy.
bool MarkerDecoder::has_markers_in_tail() const {
  const uint16_t* p = out_.data() + (size_ - std::min<size_t>(size_, kWindow));
  const uint16_t* end = out_.data() + size_;
  for (; p + 16 <= end; p += 16) {
    uint16_t any = 0;
    for (int i = 0; i < 16; ++i) any |= p[i];
    if (any >= kMarkerBase) return true;
  }
  uint16_t any = 0;
  for (; p < end; ++p) any |= *p;
  return any >= kMarkerBase;
}

bool MarkerDecoder::grow(size_t more) {
  if (size_ + more > limit_) return false;
  if (out_.size() >= size_ + more + kSlack) return true;
  out_.resize(std::max(out_.size() * 2, size_ + more + kSlack + 4096));
  return true;
}

MarkerDecoder::Stop MarkerDecoder::run(uint64_t stop_bit, bool stop_marker_free) {
  BitReader in(data_, bytes_, position_);
  for (bool resumed = true;; resumed = false) {
    position_ = in.position();
    if (!resumed) {
      if (position_ >= stop_bit) return Stop::boundary;
      if (stop_marker_free && size_ >= kWindow && !has_markers_in_tail()) return Stop::marker_free;
    }
    boundaries_.push_back(position_);
    const uint32_t head = in.get(3);
    if (in.overrun()) return Stop::overrun;
    const bool final = head & 1;
    Stop s;
    switch (head >> 1) {
      case 0: s = stored_block(in); break;
      case 1: s = coded_block(in, fixed_codes().lit, fixed_codes().dist); break;
      case 2: {
        uint8_t lengths[320];
        unsigned nlit, ndist;
        const HeaderStatus h = read_dynamic_lengths(in, lengths, nlit, ndist);
        if (h != HeaderStatus::ok)
          return h == HeaderStatus::overrun ? Stop::overrun : Stop::invalid;
        if (!lit_.build(lengths, nlit, Huffman::Rule::complete) ||
            !dist_.build(lengths + nlit, ndist, Huffman::Rule::complete_or_single))
          return Stop::invalid;
        lit_.build_runs();
        dist_.build_distances();
        s = coded_block(in, lit_, dist_);
        break;
      }
      default: return Stop::invalid;
    }
    if (s != Stop::boundary) return s;
    if (final) {
      position_ = in.position();
      return Stop::final_block;
    }
  }
}

MarkerDecoder::Stop MarkerDecoder::stored_block(BitReader& in) {
  in.align();
  const uint32_t len = in.get(16);
  const uint32_t nlen = in.get(16);
  if (in.overrun()) return Stop::overrun;
  if ((len ^ 0xffff) != nlen) return Stop::invalid;
  const uint64_t from = in.position() / 8;
  if (from + len > bytes_) return Stop::overrun;
  if (!ensure(len)) return Stop::full;
  for (uint32_t i = 0; i < len; ++i) out_[size_ + i] = data_[from + i];
  size_ += len;
  in.seek((from + len) * 8);
  return Stop::boundary;
}

namespace {

// The literals of a run() entry; writes three symbols whatever their count
// (the decoder keeps slack past its output).
inline void put_literals(uint16_t* dst, uint32_t e) {
  dst[0] = uint16_t((e >> 8) & 0xff);
  dst[1] = uint16_t((e >> 16) & 0xff);
  dst[2] = uint16_t(e >> 24);
}

// Copies a match of len symbols from d back, d <= the symbols before dst.
// Writes may run up to 15 symbols past len (the decoder keeps that slack).
inline void copy_match(uint16_t* dst, unsigned d, unsigned len) {
  const uint16_t* from = dst - d;
  // Each piece reads only symbols already written.
  if (d >= 16) {
    for (unsigned i = 0; i < len; i += 16) std::memcpy(dst + i, from + i, 32);
  } else if (d >= 8) {
    for (unsigned i = 0; i < len; i += 8) std::memcpy(dst + i, from + i, 16);
  } else if (d == 1) {
    const uint16_t v = from[0];
    for (unsigned i = 0; i < len; ++i) dst[i] = v;
  } else {
    for (unsigned i = 0; i < len; ++i) dst[i] = from[i];
  }
}

}  // namespace

MarkerDecoder::Stop MarkerDecoder::coded_block(BitReader& reader, const Huffman& lit,
                                               const Huffman& dist) {
  constexpr unsigned kMaxMatch = 258;
  // The reader, the output position and its bound in locals, so that they
  // stay in registers across the copies.
  BitReader in = reader;
  size_t pos = size_;
  uint16_t* out = nullptr;
  size_t room = 0;  // below this, pos has room for a match without a check
  const auto stop = [&](Stop s) {
    reader = in;
    size_ = pos;
    return s;
  };
  for (;;) {
    if (in.overrun()) return stop(Stop::overrun);
    if (pos >= room) {
      size_ = pos;
      if (!ensure(kMaxMatch + 1)) return stop(Stop::full);
      out = out_.data();
      room = std::min(out_.size() - kSlack, limit_) - kMaxMatch;
    }
    // 56 bits buffered: two literal codes (15 bits each), or a length code,
    // its extra bits, a distance code and its extra bits (48 at most).
    in.refill();
    // Up to three literals a look-up, two look-ups a refill (24 bits).
    uint32_t e = lit.run(in.peek_buffered(Huffman::kFastBits));
    if (e & 0x30) {
      put_literals(out + pos, e);
      pos += (e >> 4) & 3;
      in.skip(e & 15);
      e = lit.run(in.peek_buffered(Huffman::kFastBits));
      if (e & 0x30) {
        put_literals(out + pos, e);
        pos += (e >> 4) & 3;
        in.skip(e & 15);
        continue;
      }
      in.refill();
    }
    unsigned len;
    if (e & Huffman::kLength) {
      in.skip(e & 15);
      len = e >> 8;
    } else {
      int sym;
      if (e & 15) {
        in.skip(e & 15);
        sym = int(e >> 8);
      } else {  // a code longer than the table, or none
        sym = lit.decode_buffered(in);
        if (sym < 0) return stop(Stop::invalid);
        if (sym < 256) {
          out[pos++] = uint16_t(sym);
          continue;
        }
      }
      if (sym == 256) return stop(in.overrun() ? Stop::overrun : Stop::boundary);
      if (sym > 285) return stop(Stop::invalid);
      const unsigned li = unsigned(sym - 257);
      len = kLengthBase[li] + in.peek_buffered(kLengthExtra[li]);
      in.skip(kLengthExtra[li]);
    }
    unsigned d;
    const uint32_t de = dist.distance(in.peek_buffered(Huffman::kFastBits));
    if (de & 15) {
      in.skip(de & 15);
      d = de >> 8;
    } else {  // a long code with its extra bits, or none
      const int ds = dist.decode_buffered(in);
      if (ds < 0 || ds > 29) return stop(Stop::invalid);
      d = kDistBase[ds] + in.peek_buffered(kDistExtra[ds]);
      in.skip(kDistExtra[ds]);
    }
    uint16_t* const dst = out + pos;
    if (d <= pos) {
      copy_match(dst, d, len);
    } else {
      // Before the decoder's start: the window, unknown, kWindow bytes at most.
      const int64_t src = int64_t(pos) - int64_t(d);
      if (src + int64_t(kWindow) < 0) return stop(Stop::invalid);
      for (unsigned i = 0; i < len; ++i) {
        const int64_t s = src + int64_t(i);
        dst[i] = s < 0 ? uint16_t(kMarkerBase + kWindow + s) : out[s];
      }
    }
    pos += len;
  }
}

bool resolve_markers(const uint16_t* symbols, size_t n, std::string_view window, uint8_t* dst) {
  // One table for every symbol value: bytes map to themselves, markers to the
  // window byte they name. Markers before a short window (a member's first
  // 32 KiB) name no byte: they are looked for apart.
  const size_t have = std::min<size_t>(window.size(), kWindow);
  const size_t missing = kWindow - have;
  uint8_t table[kMarkerBase + kWindow + 4];  // whole words may be loaded at the last entry
  for (unsigned b = 0; b < kMarkerBase; ++b) table[b] = uint8_t(b);
  std::memset(table + kMarkerBase, 0, missing);
  std::memcpy(table + kMarkerBase + missing, window.data() + window.size() - have, have);
  std::memset(table + kMarkerBase + kWindow, 0, 4);
  if (missing > 0) {
    const uint16_t low = uint16_t(kMarkerBase), high = uint16_t(kMarkerBase + missing);
    bool bad = false;
    for (size_t i = 0; i < n; ++i) bad |= symbols[i] >= low && symbols[i] < high;
    if (bad) return false;
  }
  vandu::kernels::active().map_symbols(symbols, n, table, dst);
  return true;
}

}  // namespace fastx::pinflate

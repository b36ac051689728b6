// The NEON versions of the byte kernels (64-bit ARM, where NEON is always
// there). They use the SSE2 set's tricks on 16-byte vectors; what x86 reads
// with one movemask is read here through a narrowing shift (first hit) or
// bit weights summed pairwise (a whole 64-bit mask).
#include "kernels/scalar.h"

#if defined(__aarch64__)

#include <arm_neon.h>

#include <array>
#include <cstring>

namespace vandu::kernels {
namespace {

inline uint8x16_t load(const char* p) { return vld1q_u8(reinterpret_cast<const uint8_t*>(p)); }
inline void store(char* p, uint8x16_t v) { vst1q_u8(reinterpret_cast<uint8_t*>(p), v); }
inline uint8x16_t is(uint8x16_t v, char c) { return vceqq_u8(v, vdupq_n_u8(uint8_t(c))); }

// Four bits per byte of a comparison result (0x00 or 0xff per byte): the
// first set byte is ctz / 4; zero when none is set.
inline uint64_t nibble_mask(uint8x16_t hits) {
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(hits), 4)), 0);
}
inline size_t first_hit(uint64_t nibbles) { return size_t(__builtin_ctzll(nibbles)) / 4; }

// One bit per byte of four comparison results: bit i for byte i of the 64.
inline uint64_t bit_mask(uint8x16_t m0, uint8x16_t m1, uint8x16_t m2, uint8x16_t m3) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t a = vpaddq_u8(vandq_u8(m0, weights), vandq_u8(m1, weights));
  const uint8x16_t b = vpaddq_u8(vandq_u8(m2, weights), vandq_u8(m3, weights));
  const uint8x16_t ab = vpaddq_u8(a, b);
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(ab, ab)), 0);
}

// A byte is lower (upper) case when b - 'a' (b - 'A') is at most 25 unsigned.
inline uint8x16_t fold_upper_16(uint8x16_t v) {
  const uint8x16_t lower = vcleq_u8(vsubq_u8(v, vdupq_n_u8('a')), vdupq_n_u8(25));
  return vsubq_u8(v, vandq_u8(lower, vdupq_n_u8(0x20)));
}

inline uint8x16_t fold_lower_16(uint8x16_t v) {
  const uint8x16_t upper = vcleq_u8(vsubq_u8(v, vdupq_n_u8('A')), vdupq_n_u8(25));
  return vaddq_u8(v, vandq_u8(upper, vdupq_n_u8(0x20)));
}

void fold_upper_neon(char* p, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) store(p + i, fold_upper_16(load(p + i)));
  fold_upper_scalar(p + i, n - i);
}

void fold_lower_neon(char* p, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) store(p + i, fold_lower_16(load(p + i)));
  fold_lower_scalar(p + i, n - i);
}

// (b | 0x20) is 'g' or 'c' exactly for G, g, C, c, and likewise for A/T.
inline uint8x16_t is_gc(uint8x16_t v) {
  const uint8x16_t u = vorrq_u8(v, vdupq_n_u8(0x20));
  return vorrq_u8(is(u, 'g'), is(u, 'c'));
}
inline uint8x16_t is_at(uint8x16_t v) {
  const uint8x16_t u = vorrq_u8(v, vdupq_n_u8(0x20));
  return vorrq_u8(is(u, 'a'), is(u, 't'));
}

// Matches are added as -1 (0xff) per byte into byte lanes, summed across the
// lanes before 255 steps can overflow them.
BaseCounts fold_upper_count_neon(char* p, size_t n) {
  BaseCounts c;
  size_t i = 0;
  while (i + 16 <= n) {
    uint8x16_t acc_gc = vdupq_n_u8(0), acc_at = vdupq_n_u8(0);
    for (int step = 0; step < 255 && i + 16 <= n; ++step, i += 16) {
      const uint8x16_t v = load(p + i);
      store(p + i, fold_upper_16(v));
      acc_gc = vsubq_u8(acc_gc, is_gc(v));
      acc_at = vsubq_u8(acc_at, is_at(v));
    }
    c.gc += vaddlvq_u8(acc_gc);
    c.at += vaddlvq_u8(acc_at);
  }
  const BaseCounts tail = fold_upper_count_scalar(p + i, n - i);
  c.gc += tail.gc;
  c.at += tail.at;
  return c;
}

struct Acc16 {
  uint8x16_t gc = vdupq_n_u8(0), at = vdupq_n_u8(0), nl = vdupq_n_u8(0), zero = vdupq_n_u8(0);

  void add(uint8x16_t v, uint8x16_t keep) {
    gc = vsubq_u8(gc, vandq_u8(keep, is_gc(v)));
    at = vsubq_u8(at, vandq_u8(keep, is_at(v)));
    nl = vsubq_u8(nl, vandq_u8(keep, is(v, '\n')));
    zero = vsubq_u8(zero, vandq_u8(keep, is(v, '\0')));
  }
  void flush(TextCounts& c) {
    c.gc += vaddlvq_u8(gc);
    c.at += vaddlvq_u8(at);
    c.newlines += vaddlvq_u8(nl);
    c.zeros += vaddlvq_u8(zero);
    *this = Acc16();
  }
};

// Lanes i >= 16 - rem set (rem in 1 .. 15).
inline uint8x16_t last_lanes(size_t rem) {
  const uint8x16_t index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  return vcgtq_u8(index, vdupq_n_u8(uint8_t(15 - rem)));
}

// The last partial vector is loaded ending at p + n, overlapping bytes already
// counted, which the lane mask drops.
TextCounts count_text_neon(const char* p, size_t n) {
  if (n < 16) return count_text_scalar(p, n);
  TextCounts c;
  Acc16 acc;
  const uint8x16_t all = vdupq_n_u8(0xff);
  size_t i = 0;
  for (int step = 0; i + 16 <= n; i += 16) {
    acc.add(load(p + i), all);
    if (++step == 255) {  // before a byte lane can wrap
      acc.flush(c);
      step = 0;
    }
  }
  if (i < n) acc.add(load(p + n - 16), last_lanes(n - i));
  acc.flush(c);
  return c;
}

// Bytes that begin a line after a newline: '@', '>', and `plus` ('+', or '@'
// again when '+' does not count).
inline uint8x16_t starts_after(uint8x16_t next, char plus) {
  return vorrq_u8(vorrq_u8(is(next, '@'), is(next, '>')), is(next, plus));
}

size_t find_line_start_neon(const char* text, size_t from, size_t size, bool with_plus) {
  size_t q = from;
  const char plus = with_plus ? '+' : '@';
  // q + 16 <= size keeps the load of text[q+1 .. q+17) within text[0 .. size].
  for (; q + 16 <= size; q += 16) {
    const uint8x16_t hits =
        vandq_u8(is(load(text + q), '\n'), starts_after(load(text + q + 1), plus));
    if (const uint64_t m = nibble_mask(hits)) return q + first_hit(m);
  }
  return find_line_start_scalar(text, q, size, with_plus);
}

size_t find_line_end_neon(const char* text, size_t from, size_t end) {
  size_t q = from;
  for (; q + 16 <= end; q += 16) {
    const uint8x16_t v = load(text + q);
    if (const uint64_t m = nibble_mask(vorrq_u8(is(v, '\n'), is(v, '\0')))) return q + first_hit(m);
  }
  return find_line_end_scalar(text, q, end);
}

void line_masks_neon(const char* text, size_t blocks, uint64_t* newlines, uint64_t* markers,
                     uint64_t* starts) {
  for (size_t k = 0; k < blocks; ++k) {
    uint8x16_t nl[4], mk[4], st[4];
    for (unsigned part = 0; part < 4; ++part) {
      const char* p = text + 64 * k + 16 * part;
      const uint8x16_t v = load(p);
      nl[part] = is(v, '\n');
      mk[part] = vorrq_u8(is(v, '@'), is(v, '>'));
      st[part] = vandq_u8(nl[part], starts_after(load(p + 1), '+'));
    }
    newlines[k] = bit_mask(nl[0], nl[1], nl[2], nl[3]);
    markers[k] = bit_mask(mk[0], mk[1], mk[2], mk[3]);
    starts[k] = bit_mask(st[0], st[1], st[2], st[3]);
  }
}

// Chunks are loaded before they are stored, and dst <= src, so a store never
// reaches bytes of src that are still to be loaded.
void quals_from_chars_neon(char* dst, const char* src, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) store(dst + i, vsubq_u8(load(src + i), vdupq_n_u8(33)));
  quals_from_chars_scalar(dst + i, src + i, n - i);
}

Copied copy_bases_neon(char* dst, const char* src, size_t readable) {
  return copy_bases_by_vectors<16>(dst, src, readable, [](char* d, const char* s) {
    const uint8x16_t v = load(s);
    store(d, v);
    const uint64_t stop = nibble_mask(vorrq_u8(is(v, '\n'), is(v, '\0')));
    return stop ? first_hit(stop) : size_t(16);
  });
}

BasesRun count_bases_run_neon(const char* text, size_t from, size_t size) {
  return count_bases_run_two_pass(text, from, size, find_line_start_neon, count_text_neon);
}

// 16 symbols at a time, narrowed to bytes as they are when none is past 255
// (the table maps every byte to itself), else looked up one by one.
void map_symbols_neon(const uint16_t* symbols, size_t n, const uint8_t* table, uint8_t* dst) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint16x8_t a = vld1q_u16(symbols + i);
    const uint16x8_t b = vld1q_u16(symbols + i + 8);
    if (vmaxvq_u16(vmaxq_u16(a, b)) <= 0xff)
      vst1q_u8(dst + i, vcombine_u8(vmovn_u16(a), vmovn_u16(b)));
    else
      map_symbols_scalar(symbols + i, 16, table, dst + i);
  }
  map_symbols_scalar(symbols + i, n - i, table, dst + i);
}

constexpr KernelSet kNeon{Isa::neon,
                          fold_upper_neon,
                          fold_lower_neon,
                          fold_upper_count_neon,
                          find_line_start_neon,
                          line_masks_neon,
                          quals_from_chars_neon,
                          copy_bases_neon,
                          find_line_end_neon,
                          count_text_neon,
                          count_bases_run_neon,
                          map_symbols_neon};

}  // namespace

std::span<const KernelSet* const> simd_sets() {
  static constexpr std::array<const KernelSet*, 1> all{&kNeon};
  return {all.data(), all.size()};
}

}  // namespace vandu::kernels

#endif  // __aarch64__

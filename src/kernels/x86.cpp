// The SSE2 and AVX2 versions of the byte kernels (x86-64). SSE2 is part of
// x86-64; AVX2 is used when the processor reports it.
#include "kernels/scalar.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstring>

namespace vandu::kernels {
namespace {

// ---------------------------------------------------------------------- SSE2
//
// Folding: a byte b is lower case when (uint8)(b - 'a') <= 25, tested as
// min(t, 25) == t on t = b - 'a'; 0x20 is subtracted from those bytes.
// Counting: (b | 0x20) is 'g' or 'c' exactly for G, g, C, c (and likewise for
// A/T), so the folded bytes never have to be compared again. Matches are added
// as -1 per byte into byte lanes, which are summed into 64-bit lanes with
// psadbw before 255 steps can overflow them.

inline __m128i fold_upper_128(__m128i v) {
  const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('a'));
  const __m128i lower = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(25)), t);
  return _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
}

inline __m128i fold_lower_128(__m128i v) {
  const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('A'));
  const __m128i upper = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(25)), t);
  return _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

void fold_upper_sse2(char* p, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), fold_upper_128(v));
  }
  fold_upper_scalar(p + i, n - i);
}

void fold_lower_sse2(char* p, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), fold_lower_128(v));
  }
  fold_lower_scalar(p + i, n - i);
}

inline int64_t sum_lanes_128(__m128i bytes) {
  const __m128i s = _mm_sad_epu8(bytes, _mm_setzero_si128());
  return _mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s));
}

BaseCounts fold_upper_count_sse2(char* p, size_t n) {
  BaseCounts c;
  size_t i = 0;
  while (i + 16 <= n) {
    __m128i acc_gc = _mm_setzero_si128(), acc_at = _mm_setzero_si128();
    for (int step = 0; step < 255 && i + 16 <= n; ++step, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), fold_upper_128(v));
      const __m128i u = _mm_or_si128(v, _mm_set1_epi8(0x20));
      const __m128i gc = _mm_or_si128(_mm_cmpeq_epi8(u, _mm_set1_epi8('g')),
                                      _mm_cmpeq_epi8(u, _mm_set1_epi8('c')));
      const __m128i at = _mm_or_si128(_mm_cmpeq_epi8(u, _mm_set1_epi8('a')),
                                      _mm_cmpeq_epi8(u, _mm_set1_epi8('t')));
      acc_gc = _mm_sub_epi8(acc_gc, gc);
      acc_at = _mm_sub_epi8(acc_at, at);
    }
    c.gc += sum_lanes_128(acc_gc);
    c.at += sum_lanes_128(acc_at);
  }
  const BaseCounts tail = fold_upper_count_scalar(p + i, n - i);
  c.gc += tail.gc;
  c.at += tail.at;
  return c;
}

// Counting without folding: the same (b | 0x20) test, plus newlines and zero
// bytes, in four byte-lane accumulators. The last partial vector is loaded
// ending at p + n, overlapping bytes already counted, which a lane mask drops:
// short stretches (one FASTQ line) then take no scalar loop.
struct Acc128 {
  __m128i gc = _mm_setzero_si128(), at = _mm_setzero_si128();
  __m128i nl = _mm_setzero_si128(), zero = _mm_setzero_si128();

  void add(__m128i v, __m128i keep) {
    const __m128i u = _mm_or_si128(v, _mm_set1_epi8(0x20));
    gc = _mm_sub_epi8(gc, _mm_and_si128(keep, _mm_or_si128(_mm_cmpeq_epi8(u, _mm_set1_epi8('g')),
                                                           _mm_cmpeq_epi8(u, _mm_set1_epi8('c')))));
    at = _mm_sub_epi8(at, _mm_and_si128(keep, _mm_or_si128(_mm_cmpeq_epi8(u, _mm_set1_epi8('a')),
                                                           _mm_cmpeq_epi8(u, _mm_set1_epi8('t')))));
    nl = _mm_sub_epi8(nl, _mm_and_si128(keep, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    zero = _mm_sub_epi8(zero, _mm_and_si128(keep, _mm_cmpeq_epi8(v, _mm_setzero_si128())));
  }
  void flush(TextCounts& c) {
    c.gc += sum_lanes_128(gc);
    c.at += sum_lanes_128(at);
    c.newlines += sum_lanes_128(nl);
    c.zeros += sum_lanes_128(zero);
    *this = Acc128();
  }
};

// Lanes i >= 16 - rem set (rem in 1 .. 15).
inline __m128i last_lanes_128(size_t rem) {
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_cmpgt_epi8(index, _mm_set1_epi8(char(15 - rem)));
}

TextCounts count_text_sse2(const char* p, size_t n) {
  if (n < 16) return count_text_scalar(p, n);
  TextCounts c;
  Acc128 acc;
  const __m128i all = _mm_set1_epi8(-1);
  size_t i = 0;
  for (int step = 0; i + 16 <= n; i += 16) {
    acc.add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), all);
    if (++step == 255) {  // before a byte lane can wrap
      acc.flush(c);
      step = 0;
    }
  }
  if (i < n)
    acc.add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), last_lanes_128(n - i));
  acc.flush(c);
  return c;
}

size_t find_line_start_sse2(const char* text, size_t from, size_t size, bool with_plus) {
  size_t q = from;
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i plus = _mm_set1_epi8(with_plus ? '+' : '@');
  // Block q covers text[q .. q+16) and the bytes after them, text[q+1 .. q+17);
  // q + 16 <= size keeps the second load within text[0 .. size].
  for (; q + 16 <= size; q += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + q));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + q + 1));
    const __m128i next = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('@')), _mm_cmpeq_epi8(b, _mm_set1_epi8('>'))),
        _mm_cmpeq_epi8(b, plus));
    const unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, nl), next)));
    if (mask) return q + size_t(__builtin_ctz(mask));
  }
  return find_line_start_scalar(text, q, size, with_plus);
}

size_t find_line_end_sse2(const char* text, size_t from, size_t end) {
  size_t q = from;
  for (; q + 16 <= end; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + q));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                     _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    const unsigned mask = unsigned(_mm_movemask_epi8(hit));
    if (mask) return q + size_t(__builtin_ctz(mask));
  }
  return find_line_end_scalar(text, q, end);
}

void line_masks_sse2(const char* text, size_t blocks, uint64_t* newlines, uint64_t* markers,
                     uint64_t* starts) {
  const __m128i nl = _mm_set1_epi8('\n'), at = _mm_set1_epi8('@'), gt = _mm_set1_epi8('>'),
                plus = _mm_set1_epi8('+');
  for (size_t k = 0; k < blocks; ++k) {
    uint64_t n = 0, m = 0, st = 0;
    for (unsigned part = 0; part < 4; ++part) {
      const char* p = text + 64 * k + 16 * part;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i is_nl = _mm_cmpeq_epi8(v, nl);
      const __m128i next_starts =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, at), _mm_cmpeq_epi8(next, gt)),
                       _mm_cmpeq_epi8(next, plus));
      n |= uint64_t(unsigned(_mm_movemask_epi8(is_nl))) << (16 * part);
      m |= uint64_t(unsigned(
               _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, at), _mm_cmpeq_epi8(v, gt)))))
           << (16 * part);
      st |= uint64_t(unsigned(_mm_movemask_epi8(_mm_and_si128(is_nl, next_starts)))) << (16 * part);
    }
    newlines[k] = n;
    markers[k] = m;
    starts[k] = st;
  }
}

// Chunks are loaded before they are stored, and dst <= src, so a store never
// reaches bytes of src that are still to be loaded.
void quals_from_chars_sse2(char* dst, const char* src, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_sub_epi8(v, _mm_set1_epi8(33)));
  }
  quals_from_chars_scalar(dst + i, src + i, n - i);
}

Copied copy_bases_sse2(char* dst, const char* src, size_t readable) {
  return copy_bases_by_vectors<16>(dst, src, readable, [](char* d, const char* s) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    const unsigned stop = unsigned(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_setzero_si128()))));
    return stop ? size_t(__builtin_ctz(stop)) : size_t(16);
  });
}

BasesRun count_bases_run_sse2(const char* text, size_t from, size_t size) {
  return count_bases_run_two_pass(text, from, size, find_line_start_sse2, count_text_sse2);
}

// 16 symbols at a time: each is its own byte (saturated), then the ones past
// 255 among them are looked up one by one.
void map_symbols_sse2(const uint16_t* symbols, size_t n, const uint8_t* table, uint8_t* dst) {
  const __m128i high_byte = _mm_set1_epi16(int16_t(0xff00));
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
    const __m128i byte_a = _mm_cmpeq_epi16(_mm_and_si128(a, high_byte), zero);
    const __m128i byte_b = _mm_cmpeq_epi16(_mm_and_si128(b, high_byte), zero);
    for (unsigned wide = ~unsigned(_mm_movemask_epi8(_mm_packs_epi16(byte_a, byte_b))) & 0xffff;
         wide != 0; wide &= wide - 1) {
      const size_t k = i + size_t(__builtin_ctz(wide));
      dst[k] = table[symbols[k]];
    }
  }
  map_symbols_scalar(symbols + i, n - i, table, dst + i);
}

// ---------------------------------------------------------------------- AVX2
// The same tricks as SSE2, 32 bytes a step.

__attribute__((target("avx2"))) inline __m256i fold_upper_256(__m256i v) {
  const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8('a'));
  const __m256i lower = _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(25)), t);
  return _mm256_sub_epi8(v, _mm256_and_si256(lower, _mm256_set1_epi8(0x20)));
}

__attribute__((target("avx2"))) inline __m256i fold_lower_256(__m256i v) {
  const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8('A'));
  const __m256i upper = _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(25)), t);
  return _mm256_add_epi8(v, _mm256_and_si256(upper, _mm256_set1_epi8(0x20)));
}

__attribute__((target("avx2"))) void fold_upper_avx2(char* p, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), fold_upper_256(v));
  }
  fold_upper_sse2(p + i, n - i);
}

__attribute__((target("avx2"))) void fold_lower_avx2(char* p, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), fold_lower_256(v));
  }
  fold_lower_sse2(p + i, n - i);
}

__attribute__((target("avx2"))) inline int64_t sum_lanes_256(__m256i bytes) {
  const __m256i s = _mm256_sad_epu8(bytes, _mm256_setzero_si256());
  const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  return _mm_cvtsi128_si64(h) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(h, h));
}

__attribute__((target("avx2"))) BaseCounts fold_upper_count_avx2(char* p, size_t n) {
  BaseCounts c;
  size_t i = 0;
  while (i + 32 <= n) {
    __m256i acc_gc = _mm256_setzero_si256(), acc_at = _mm256_setzero_si256();
    for (int step = 0; step < 255 && i + 32 <= n; ++step, i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), fold_upper_256(v));
      const __m256i u = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
      const __m256i gc = _mm256_or_si256(_mm256_cmpeq_epi8(u, _mm256_set1_epi8('g')),
                                         _mm256_cmpeq_epi8(u, _mm256_set1_epi8('c')));
      const __m256i at = _mm256_or_si256(_mm256_cmpeq_epi8(u, _mm256_set1_epi8('a')),
                                         _mm256_cmpeq_epi8(u, _mm256_set1_epi8('t')));
      acc_gc = _mm256_sub_epi8(acc_gc, gc);
      acc_at = _mm256_sub_epi8(acc_at, at);
    }
    c.gc += sum_lanes_256(acc_gc);
    c.at += sum_lanes_256(acc_at);
  }
  const BaseCounts tail = fold_upper_count_sse2(p + i, n - i);
  c.gc += tail.gc;
  c.at += tail.at;
  return c;
}

__attribute__((target("avx2"))) size_t find_line_end_avx2(const char* text, size_t from,
                                                          size_t end) {
  if (from >= end || end - from < 32) return find_line_end_sse2(text, from, end);
  size_t q = from;
  for (; q + 32 <= end; q += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + q));
    const __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')),
                                        _mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
    const unsigned mask = unsigned(_mm256_movemask_epi8(hit));
    if (mask) return q + size_t(__builtin_ctz(mask));
  }
  if (q == end) return end;
  // The last vector ends at `end`; its lanes before q were searched already.
  const size_t base = end - 32;
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + base));
  const __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')),
                                      _mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
  const unsigned mask = unsigned(_mm256_movemask_epi8(hit)) & (~0u << (q - base));
  return mask ? base + size_t(__builtin_ctz(mask)) : end;
}

struct Acc256 {
  __m256i gc, at, nl, zero;

  __attribute__((target("avx2"))) void clear() { gc = at = nl = zero = _mm256_setzero_si256(); }
  __attribute__((target("avx2"))) void add(__m256i v, __m256i keep) {
    const __m256i u = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
    gc = _mm256_sub_epi8(
        gc, _mm256_and_si256(keep, _mm256_or_si256(_mm256_cmpeq_epi8(u, _mm256_set1_epi8('g')),
                                                   _mm256_cmpeq_epi8(u, _mm256_set1_epi8('c')))));
    at = _mm256_sub_epi8(
        at, _mm256_and_si256(keep, _mm256_or_si256(_mm256_cmpeq_epi8(u, _mm256_set1_epi8('a')),
                                                   _mm256_cmpeq_epi8(u, _mm256_set1_epi8('t')))));
    nl = _mm256_sub_epi8(nl, _mm256_and_si256(keep, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
    zero =
        _mm256_sub_epi8(zero, _mm256_and_si256(keep, _mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
  }
  __attribute__((target("avx2"))) void flush(TextCounts& c) {
    c.gc += sum_lanes_256(gc);
    c.at += sum_lanes_256(at);
    c.newlines += sum_lanes_256(nl);
    c.zeros += sum_lanes_256(zero);
    clear();
  }
};

// Lanes i >= 32 - rem set (rem in 1 .. 31).
__attribute__((target("avx2"))) inline __m256i last_lanes_256(size_t rem) {
  const __m256i index =
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  return _mm256_cmpgt_epi8(index, _mm256_set1_epi8(char(31 - rem)));
}

// Counts over one vector, of the lanes whose bit is set in `keep`.
__attribute__((target("avx2,popcnt"))) inline void count_vector_bits(__m256i v, unsigned keep,
                                                                     TextCounts& c) {
  const __m256i u = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
  const unsigned g = unsigned(_mm256_movemask_epi8(_mm256_or_si256(
      _mm256_cmpeq_epi8(u, _mm256_set1_epi8('g')), _mm256_cmpeq_epi8(u, _mm256_set1_epi8('c')))));
  const unsigned a = unsigned(_mm256_movemask_epi8(_mm256_or_si256(
      _mm256_cmpeq_epi8(u, _mm256_set1_epi8('a')), _mm256_cmpeq_epi8(u, _mm256_set1_epi8('t')))));
  const unsigned l = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
  const unsigned z = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
  c.gc += _mm_popcnt_u32(g & keep);
  c.at += _mm_popcnt_u32(a & keep);
  c.newlines += _mm_popcnt_u32(l & keep);
  c.zeros += _mm_popcnt_u32(z & keep);
}

// A short stretch (a read's bases, 32 to 256 bytes): one bit per byte and
// POPCNT, which costs less than summing byte counters across the lanes.
__attribute__((target("avx2,popcnt"))) TextCounts count_short_avx2(const char* p, size_t n) {
  TextCounts c;
  size_t i = 0;
  for (; i + 32 <= n; i += 32)
    count_vector_bits(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), ~0u, c);
  // The last vector ends at n; its lanes before i were counted already.
  if (i < n)
    count_vector_bits(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 32)),
                      ~0u << (32 - (n - i)), c);
  return c;
}

__attribute__((target("avx2"))) TextCounts count_text_avx2(const char* p, size_t n) {
  if (n < 32) return count_text_sse2(p, n);
  if (n <= 256) return count_short_avx2(p, n);
  TextCounts c;
  Acc256 acc;
  acc.clear();
  const __m256i all = _mm256_set1_epi8(-1);
  size_t i = 0;
  for (int step = 0; i + 32 <= n; i += 32) {
    acc.add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), all);
    if (++step == 255) {  // before a byte lane can wrap
      acc.flush(c);
      step = 0;
    }
  }
  if (i < n)
    acc.add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 32)),
            last_lanes_256(n - i));
  acc.flush(c);
  return c;
}

// Newlines at text[q .. q + 32) that a marker (or '+') follows, as bits.
__attribute__((target("avx2"))) inline unsigned line_starts_256(const char* text, size_t q,
                                                                __m256i plus) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + q));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + q + 1));
  const __m256i next = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(b, _mm256_set1_epi8('@')),
                                                       _mm256_cmpeq_epi8(b, _mm256_set1_epi8('>'))),
                                       _mm256_cmpeq_epi8(b, plus));
  return unsigned(
      _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('\n')), next)));
}

__attribute__((target("avx2"))) size_t find_line_start_avx2(const char* text, size_t from,
                                                            size_t size, bool with_plus) {
  if (size - from < 32) return find_line_start_sse2(text, from, size, with_plus);
  const __m256i plus = _mm256_set1_epi8(with_plus ? '+' : '@');
  size_t q = from;
  for (; q + 32 <= size; q += 32)
    if (const unsigned mask = line_starts_256(text, q, plus))
      return q + size_t(__builtin_ctz(mask));
  if (q == size) return size;
  // The last vector ends at `size` (its second load reads text[size]); its
  // lanes before q were searched already.
  const size_t base = size - 32;
  const unsigned mask = line_starts_256(text, base, plus) & (~0u << (q - base));
  return mask ? base + size_t(__builtin_ctz(mask)) : size;
}

// The fused pass classifies bytes by table lookups on their low four bits
// (a lookup gives 0 for a byte with the high bit set). With u = v | 0x20, u
// equals the entry of its low bits exactly when v is one of the bytes the
// entry stands for; no u is 0, so a 0 entry matches nothing.
struct BasesTables256 {
  __m256i acgt, gc, starts;
};

__attribute__((target("avx2"))) inline BasesTables256 bases_tables_256() {
  const __m128i acgt = _mm_setr_epi8(0, 'a', 0, 'c', 't', 0, 0, 'g', 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i gc = _mm_setr_epi8(0, 0, 0, 'c', 0, 0, 0, 'g', 0, 0, 0, 0, 0, 0, 0, 0);
  // '@' 0x40, '+' 0x2b, '>' 0x3e by their low bits; -1 never equals a byte
  // below 0x80, and a byte from 0x80 looks up 0.
  const __m128i starts =
      _mm_setr_epi8('@', -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, '+', -1, -1, '>', -1);
  return {_mm256_broadcastsi128_si256(acgt), _mm256_broadcastsi128_si256(gc),
          _mm256_broadcastsi128_si256(starts)};
}

// Lanes of v = text[q .. q + 32) where a stretch of bases stops: a zero byte,
// or a newline that '@', '>' or '+' follows (next = text + q + 1).
__attribute__((target("avx2"))) inline unsigned bases_stops_256(__m256i v, const char* next,
                                                                const BasesTables256& t) {
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next));
  const __m256i starts = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(t.starts, b), b);
  return unsigned(_mm256_movemask_epi8(
      _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')), starts),
                      _mm256_cmpeq_epi8(v, _mm256_setzero_si256()))));
}

// One pass: each vector is searched for a stop and, when it has none, counted
// into byte lanes (-1 per match), summed every 255 vectors before a lane can
// wrap; the vector that stops is counted up to its stop.
__attribute__((target("avx2,popcnt"))) BasesRun count_bases_run_avx2(const char* text, size_t from,
                                                                     size_t size) {
  if (size - from < 32) return count_bases_run_sse2(text, from, size);
  const BasesTables256 t = bases_tables_256();
  const __m256i nl = _mm256_set1_epi8('\n'), case_bit = _mm256_set1_epi8(0x20);
  BasesRun r;
  int64_t acgt = 0;
  size_t q = from;
  unsigned stops = 0;
  while (q + 32 <= size && !stops) {
    __m256i lanes_acgt = _mm256_setzero_si256(), lanes_gc = lanes_acgt, lanes_nl = lanes_acgt;
    const size_t end = q + 32 * std::min<size_t>(255, (size - q) / 32);
    for (; q < end; q += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + q));
      stops = bases_stops_256(v, text + q + 1, t);
      if (stops) break;
      const __m256i u = _mm256_or_si256(v, case_bit);
      lanes_acgt =
          _mm256_sub_epi8(lanes_acgt, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(t.acgt, u), u));
      lanes_gc = _mm256_sub_epi8(lanes_gc, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(t.gc, u), u));
      lanes_nl = _mm256_sub_epi8(lanes_nl, _mm256_cmpeq_epi8(v, nl));
    }
    acgt += sum_lanes_256(lanes_acgt);
    r.counts.gc += sum_lanes_256(lanes_gc);
    r.counts.newlines += sum_lanes_256(lanes_nl);
  }
  r.counts.at = acgt - r.counts.gc;
  r.stop = size;
  if (stops) {  // the vector at q stops
    const unsigned j = unsigned(__builtin_ctz(stops));
    count_vector_bits(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + q)), (1u << j) - 1,
                      r.counts);
    r.stop = q + j;
  } else if (q < size) {
    // The last vector ends at `size` (its second load reads text[size]); its
    // lanes before q were counted already.
    const size_t base = size - 32;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + base));
    unsigned keep = ~0u << (q - base);
    if (const unsigned last = bases_stops_256(v, text + base + 1, t) & keep) {
      const unsigned j = unsigned(__builtin_ctz(last));
      keep &= (1u << j) - 1;
      r.stop = base + j;
    }
    count_vector_bits(v, keep, r.counts);
  }
  return r;
}

__attribute__((target("avx2"))) inline void masks_of_32(const char* p, uint64_t* n, uint64_t* m,
                                                        uint64_t* st) {
  const __m256i at = _mm256_set1_epi8('@'), gt = _mm256_set1_epi8('>');
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i is_nl = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'));
  const __m256i next_starts =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(next, at), _mm256_cmpeq_epi8(next, gt)),
                      _mm256_cmpeq_epi8(next, _mm256_set1_epi8('+')));
  *n = unsigned(_mm256_movemask_epi8(is_nl));
  *m = unsigned(
      _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, at), _mm256_cmpeq_epi8(v, gt))));
  *st = unsigned(_mm256_movemask_epi8(_mm256_and_si256(is_nl, next_starts)));
}

__attribute__((target("avx2"))) void line_masks_avx2(const char* text, size_t blocks,
                                                     uint64_t* newlines, uint64_t* markers,
                                                     uint64_t* starts) {
  for (size_t k = 0; k < blocks; ++k) {
    uint64_t n_lo, m_lo, s_lo, n_hi, m_hi, s_hi;
    masks_of_32(text + 64 * k, &n_lo, &m_lo, &s_lo);
    masks_of_32(text + 64 * k + 32, &n_hi, &m_hi, &s_hi);
    newlines[k] = n_lo | (n_hi << 32);
    markers[k] = m_lo | (m_hi << 32);
    starts[k] = s_lo | (s_hi << 32);
  }
}

__attribute__((target("avx2"))) void quals_from_chars_avx2(char* dst, const char* src, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_sub_epi8(v, _mm256_set1_epi8(33)));
  }
  quals_from_chars_sse2(dst + i, src + i, n - i);
}

// The loop of copy_bases_by_vectors, written out: a vector helper would not
// be inlined across the target attribute.
__attribute__((target("avx2"))) Copied copy_bases_avx2(char* dst, const char* src,
                                                       size_t readable) {
  Copied c;
  if (src[0] == '\0' || src[0] == '+' || src[0] == '>') return c;
  bool line_start = true;
  const __m256i nl = _mm256_set1_epi8('\n'), zero = _mm256_setzero_si256();
  while (c.read + 33 <= readable) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c.read));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c.written), v);
    const unsigned stop = unsigned(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, nl), _mm256_cmpeq_epi8(v, zero))));
    if (!stop) {
      c.read += 32;
      c.written += 32;
      line_start = false;
      continue;
    }
    const unsigned j = unsigned(__builtin_ctz(stop));
    c.read += j;
    c.written += j;
    if (src[c.read] == '\0') return c;
    ++c.read;
    line_start = true;
    const char next = src[c.read];
    if (next == '\0' || next == '+' || next == '>') return c;
  }
  const Copied rest = copy_bases_from(dst + c.written, src + c.read, line_start);
  return Copied{c.read + rest.read, c.written + rest.written};
}

// 16 symbols at a time: packed as they are when all are bytes, else looked up
// with two gathers of eight.
__attribute__((target("avx2"))) void map_symbols_avx2(const uint16_t* symbols, size_t n,
                                                      const uint8_t* table, uint8_t* dst) {
  const __m256i high_byte = _mm256_set1_epi16(int16_t(0xff00));
  const __m256i low_byte = _mm256_set1_epi32(0xff);
  const int* const words = reinterpret_cast<const int*>(table);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols + i));
    __m128i bytes;
    if (_mm256_testz_si256(v, high_byte)) {
      bytes = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    } else {
      const __m256i a = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v));
      const __m256i b = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1));
      const __m256i ga = _mm256_and_si256(_mm256_i32gather_epi32(words, a, 1), low_byte);
      const __m256i gb = _mm256_and_si256(_mm256_i32gather_epi32(words, b, 1), low_byte);
      // packus_epi32 interleaves the halves by 128-bit lane: put them back in order.
      const __m256i words16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(ga, gb), 0xd8);
      bytes =
          _mm_packus_epi16(_mm256_castsi256_si128(words16), _mm256_extracti128_si256(words16, 1));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), bytes);
  }
  map_symbols_scalar(symbols + i, n - i, table, dst + i);
}

constexpr KernelSet kSse2{Isa::sse2,
                          fold_upper_sse2,
                          fold_lower_sse2,
                          fold_upper_count_sse2,
                          find_line_start_sse2,
                          line_masks_sse2,
                          quals_from_chars_sse2,
                          copy_bases_sse2,
                          find_line_end_sse2,
                          count_text_sse2,
                          count_bases_run_sse2,
                          map_symbols_sse2};
constexpr KernelSet kAvx2{Isa::avx2,
                          fold_upper_avx2,
                          fold_lower_avx2,
                          fold_upper_count_avx2,
                          find_line_start_avx2,
                          line_masks_avx2,
                          quals_from_chars_avx2,
                          copy_bases_avx2,
                          find_line_end_avx2,
                          count_text_avx2,
                          count_bases_run_avx2,
                          map_symbols_avx2};

// Every processor with AVX2 also has POPCNT, which the short counts use.
bool has_avx2() {
  __builtin_cpu_init();  // the answer may be asked for before main
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

}  // namespace

std::span<const KernelSet* const> simd_sets() {
  static constexpr std::array<const KernelSet*, 2> all{&kSse2, &kAvx2};
  static const size_t count = has_avx2() ? 2 : 1;
  return {all.data(), count};
}

}  // namespace vandu::kernels

#endif  // __x86_64__

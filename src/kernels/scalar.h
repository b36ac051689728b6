// The plain scalar twins of the byte kernels. Every SIMD set is held against
// them by the tests, and the SIMD versions finish their short tails with them.
#pragma once

#include "kernels/kernels.h"

#include <cstring>
#include <span>

namespace vandu::kernels {

inline char upper_byte(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
inline char lower_byte(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

inline void fold_upper_scalar(char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = upper_byte(p[i]);
}

inline void fold_lower_scalar(char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = lower_byte(p[i]);
}

inline BaseCounts fold_upper_count_scalar(char* p, size_t n) {
  BaseCounts c;
  for (size_t i = 0; i < n; ++i) {
    const char b = upper_byte(p[i]);
    p[i] = b;
    c.gc += (b == 'G' || b == 'C');
    c.at += (b == 'A' || b == 'T');
  }
  return c;
}

inline TextCounts count_text_scalar(const char* p, size_t n) {
  TextCounts c;
  for (size_t i = 0; i < n; ++i) {
    const char b = upper_byte(p[i]);
    c.gc += (b == 'G' || b == 'C');
    c.at += (b == 'A' || b == 'T');
    c.newlines += b == '\n';
    c.zeros += b == '\0';
  }
  return c;
}

inline size_t find_line_end_scalar(const char* text, size_t from, size_t end) {
  for (size_t q = from; q < end; ++q)
    if (text[q] == '\n' || text[q] == '\0') return q;
  return end;
}

inline bool starts_line(char next, bool with_plus) {
  return next == '@' || next == '>' || (with_plus && next == '+');
}

inline size_t find_line_start_scalar(const char* text, size_t from, size_t size, bool with_plus) {
  for (size_t q = from; q < size; ++q)
    if (text[q] == '\n' && starts_line(text[q + 1], with_plus)) return q;
  return size;
}

inline BasesRun count_bases_run_scalar(const char* text, size_t from, size_t size) {
  size_t q = from;
  while (q < size && text[q] != '\0' && !(text[q] == '\n' && starts_line(text[q + 1], true))) ++q;
  return BasesRun{q, count_text_scalar(text + from, q - from)};
}

// count_bases_run in two passes, the line-start search and then the count,
// for the sets without a fused pass; a zero byte among the bases stops the
// stretch there.
template <class FindLineStart, class CountText>
inline BasesRun count_bases_run_two_pass(const char* text, size_t from, size_t size,
                                         FindLineStart find_line_start, CountText count_text) {
  const size_t q = find_line_start(text, from, size, true);
  const TextCounts c = count_text(text + from, q - from);
  if (c.zeros == 0) return BasesRun{q, c};
  const size_t z = size_t(static_cast<const char*>(std::memchr(text + from, 0, q - from)) - text);
  return BasesRun{z, count_text(text + from, z - from)};
}

inline void line_masks_scalar(const char* text, size_t blocks, uint64_t* newlines,
                              uint64_t* markers, uint64_t* starts) {
  for (size_t k = 0; k < blocks; ++k) {
    uint64_t nl = 0, mk = 0, st = 0;
    for (unsigned i = 0; i < 64; ++i) {
      const char c = text[64 * k + i];
      nl |= uint64_t(c == '\n') << i;
      mk |= uint64_t(c == '@' || c == '>') << i;
      st |= uint64_t(c == '\n' && starts_line(text[64 * k + i + 1], true)) << i;
    }
    newlines[k] = nl;
    markers[k] = mk;
    starts[k] = st;
  }
}

inline void quals_from_chars_scalar(char* dst, const char* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = char(uint8_t(src[i]) - 33);
}

// The bases loop one byte at a time; `line_start` says whether src[0] begins a line.
inline Copied copy_bases_from(char* dst, const char* src, bool line_start) {
  Copied c;
  for (;;) {
    const char b = src[c.read];
    if (b == '\0' || (line_start && (b == '+' || b == '>'))) return c;
    ++c.read;
    line_start = b == '\n';
    if (!line_start) dst[c.written++] = b;
  }
}

inline Copied copy_bases_scalar(char* dst, const char* src, size_t) {
  return copy_bases_from(dst, src, true);
}

// copy_bases over vectors of Width bytes, for the SIMD sets.
// copy_vector(d, s) stores the Width bytes at s to d whole and returns the
// offset of the first newline or zero byte among them, Width when none is.
// With src - dst >= 32 a store never reaches a byte of src that is still to
// be loaded, and bytes past the line end are scratch that the next store
// overwrites. A vector with a newline or zero byte advances only to it; near
// the end of the readable bytes the scalar loop finishes. src is only ever
// read ahead of the stores, never behind them.
template <size_t Width, class CopyVector>
inline Copied copy_bases_by_vectors(char* dst, const char* src, size_t readable,
                                    CopyVector copy_vector) {
  Copied c;
  if (src[0] == '\0' || src[0] == '+' || src[0] == '>') return c;
  bool line_start = true;
  while (c.read + Width + 1 <= readable) {
    const size_t j = copy_vector(dst + c.written, src + c.read);
    c.read += j;
    c.written += j;
    if (j == Width) {
      line_start = false;
      continue;
    }
    if (src[c.read] == '\0') return c;
    ++c.read;  // the newline; src[c.read] is readable since j < Width
    line_start = true;
    const char next = src[c.read];
    if (next == '\0' || next == '+' || next == '>') return c;
  }
  const Copied rest = copy_bases_from(dst + c.written, src + c.read, line_start);
  return Copied{c.read + rest.read, c.written + rest.written};
}

inline void map_symbols_scalar(const uint16_t* symbols, size_t n, const uint8_t* table,
                               uint8_t* dst) {
  for (size_t i = 0; i < n; ++i) dst[i] = table[symbols[i]];
}

// The SIMD sets this build has that the processor runs, best last (none on an
// architecture without SIMD kernels). Defined by the architecture's file.
std::span<const KernelSet* const> simd_sets();

}  // namespace vandu::kernels

// The plain scalar twins of the byte kernels. Every SIMD set is held against
// them by the tests, and the SIMD versions finish their short tails with them.
#pragma once

#include "kernels/kernels.h"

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

inline void map_symbols_scalar(const uint16_t* symbols, size_t n, const uint8_t* table,
                               uint8_t* dst) {
  for (size_t i = 0; i < n; ++i) dst[i] = table[symbols[i]];
}

// The SIMD sets this build has that the processor runs, best last (none on an
// architecture without SIMD kernels). Defined by the architecture's file.
std::span<const KernelSet* const> simd_sets();

}  // namespace vandu::kernels

// Hot byte kernels of the sequence reader: case folding, G/C and A/T counting,
// and the line-start search of the layout walk. Each kernel has a plain scalar
// twin (scalar.h); the SIMD versions live in one file per architecture
// (x86.cpp: SSE2 and AVX2, picked at run time; neon.cpp: NEON, always there on
// 64-bit ARM).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vandu::kernels {

struct BaseCounts {
  int64_t gc = 0;  // bytes G, C, g, c
  int64_t at = 0;  // bytes A, T, a, t
};

// What the streaming run needs of a stretch of raw text.
struct TextCounts {
  int64_t gc = 0;        // bytes G, C, g, c
  int64_t at = 0;        // bytes A, T, a, t
  int64_t newlines = 0;  // bytes '\n'
  int64_t zeros = 0;     // bytes 0
};

// A stretch of bases up to where it stops: `stop` is the first q in
// [from, size) with text[q] zero, or '\n' followed by '@', '>' or '+';
// size when there is none. `counts` are over text[from .. stop) (no zero
// byte among them).
struct BasesRun {
  size_t stop = 0;
  TextCounts counts;
};

enum class Isa { scalar, sse2, avx2, neon };

struct Copied {
  size_t read = 0;     // bytes of src consumed
  size_t written = 0;  // bytes written to dst
};

struct KernelSet {
  Isa isa;
  // Replace 'a'..'z' by 'A'..'Z' in place; every other byte stays.
  void (*fold_upper)(char* p, size_t n);
  // Replace 'A'..'Z' by 'a'..'z' in place; every other byte stays.
  void (*fold_lower)(char* p, size_t n);
  // fold_upper, and count the G/C and A/T bytes of the folded result.
  BaseCounts (*fold_upper_count)(char* p, size_t n);
  // First q in [from, size) with text[q] == '\n' and text[q + 1] one of '@', '>'
  // (and '+' when with_plus); size when there is none. Reads text[from .. size],
  // so text[size] must be readable (the reader keeps a zero byte there).
  size_t (*find_line_start)(const char* text, size_t from, size_t size, bool with_plus);
  // For each 64-byte block k of text[0 .. 64 * blocks), bit i stands for byte
  // p = 64k + i: newlines[k] is set when text[p] is '\n', markers[k] when it is
  // '@' or '>', starts[k] when text[p] is '\n' and text[p + 1] one of '@', '>',
  // '+'. Reads text[64 * blocks], which must be readable.
  void (*line_masks)(const char* text, size_t blocks, uint64_t* newlines, uint64_t* markers,
                     uint64_t* starts);
  // dst[i] = src[i] - 33 for i < n (quality characters to values). dst may lie
  // before src in the same buffer: every byte is read before it is overwritten.
  void (*quals_from_chars)(char* dst, const char* src, size_t n);
  // Copies the bases that start at src (the first byte of a line) to dst,
  // leaving out newlines, until src[read] is a zero byte, or a '+' or '>' that
  // begins a line. src - dst must be at least 32: whole vectors are stored, and
  // bytes of dst past `written` are scratch. src[0 .. readable) must be
  // readable and hold a zero byte.
  Copied (*copy_bases)(char* dst, const char* src, size_t readable);
  // First q in [from, end) with text[q] '\n' or zero; end when there is none.
  // Reads nothing at or past end.
  size_t (*find_line_end)(const char* text, size_t from, size_t end);
  // Counts over p[0 .. n) without changing it.
  TextCounts (*count_text)(const char* p, size_t n);
  // The stretch of bases from `from`, found and counted in one pass. Reads
  // text[from .. size], so text[size] must be readable.
  BasesRun (*count_bases_run)(const char* text, size_t from, size_t size);
  // dst[i] = table[symbols[i]] for i < n: 16-bit symbols to bytes through a
  // table. table[0 .. 256) must map each byte to itself, and 3 bytes past the
  // largest symbol must be readable (whole words are loaded).
  void (*map_symbols)(const uint16_t* symbols, size_t n, const uint8_t* table, uint8_t* dst);
};

// The kernels of one instruction set. Asking for one the processor lacks gives
// the best one it has.
const KernelSet& kernels_for(Isa isa);

// The set in use: the best the processor has, or the one named by the
// environment variable VANDU_KERNEL (one of machine_isas()), read once.
const KernelSet& active();

const char* isa_name(Isa isa);
// Whether this build has the set and the processor runs it.
bool isa_supported(Isa isa);
// The sets isa_supported accepts, scalar first and the best last.
std::vector<Isa> machine_isas();
// Their names for a message: "scalar, sse2 or avx2".
std::string machine_isa_list();

}  // namespace vandu::kernels

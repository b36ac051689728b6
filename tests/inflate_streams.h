// The texts and DEFLATE streams the parallel inflate's tests run on, made by
// zlib as real compressors make them, and the block boundaries found in them.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace inflate_streams {

// ---- texts ----

// FASTQ reads: bases drawn from a reference with a few changes, binned
// qualities. A reference shorter than the window makes every read repeat text
// from within the window.
std::string fastq_text(size_t bytes, uint32_t seed, size_t reference = size_t(1) << 20);

// Bytes from 64 letters: short matches are few, so text copied from an
// unknown window thins out and is gone after a few windows.
std::string sparse_text(size_t bytes, uint32_t seed);

std::string random_bytes(size_t bytes, uint32_t seed);

// ---- streams ----

struct Make {
  int level = 6;
  int strategy = Z_DEFAULT_STRATEGY;
  int flush = Z_NO_FLUSH;  // applied every `every` bytes of input
  size_t every = 0;
  bool gzip = false;  // a gzip member instead of raw DEFLATE
};

std::string compress(const std::string& text, const Make& m);

struct StreamCase {
  const char* name;
  Make make;
  bool incompressible = false;
  size_t size = size_t(600) << 10;
  size_t reference = size_t(1) << 20;  // of the reads
};

const std::vector<StreamCase>& stream_cases();

std::string case_text(const StreamCase& c);

// Block boundaries of a whole decode from the start: bit offset and the
// length of the text before it.
struct Boundary {
  uint64_t bit;
  size_t text;
};

std::vector<Boundary> boundaries(const std::string& raw);

}  // namespace inflate_streams

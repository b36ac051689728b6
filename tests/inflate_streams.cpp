// The texts and DEFLATE streams the parallel inflate's tests run on
// (inflate_streams.h).
#include "inflate_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "decompress/deflate.h"

namespace inflate_streams {

using fastx::pinflate::MarkerDecoder;

// The reference must be longer than 150 bases: at exactly 150 the remainder below divides by zero,
// and under that the unsigned difference wraps. The same arguments give the same text.
std::string fastq_text(size_t bytes, uint32_t seed, size_t reference) {
  std::mt19937 rng(seed);
  std::string ref(reference, 'A');
  for (char& c : ref) c = "ACGT"[rng() % 4];
  std::string s;
  for (size_t r = 0; s.size() < bytes; ++r) {
    s += "@read" + std::to_string(r) + "\n";
    const size_t at = rng() % (ref.size() - 150);
    std::string bases = ref.substr(at, 150);
    // About one base in 50 is drawn again, and a quarter of those draws give the old letter, so
    // some 1.5% really change.
    for (char& c : bases)
      if (rng() % 50 == 0) c = "ACGT"[rng() % 4];
    s += bases + "\n+\n";
    // Draws 3, 4 and 5 all become 'F', so half the qualities are 'F' and the other three letters
    // get a sixth each.
    for (int i = 0; i < 150; ++i) s += "#,:F"[std::min<uint32_t>(3, rng() % 6)];
    s += '\n';
  }
  // Cuts the text to the exact size, which can leave the last read incomplete.
  s.resize(bytes);
  return s;
}

std::string sparse_text(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(bytes, '\0');
  for (char& c : s) c = char('0' + rng() % 64);
  return s;
}

std::string random_bytes(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(bytes, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

std::string compress(const std::string& text, const Make& m) {
  z_stream z{};
  // 15 asks for the 32 KiB window; adding 16 selects the gzip wrapper, and a negative value
  // selects raw DEFLATE.
  if (deflateInit2(&z, m.level, Z_DEFLATED, m.gzip ? 31 : -15, 8, m.strategy) != Z_OK) abort();
  std::string out;
  std::string buf(1 << 16, '\0');
  size_t at = 0;
  for (;;) {
    // With `every` at 0 the whole text is one piece. Otherwise the last piece may be shorter: 200
    // bytes by 97 go in as 97, 97 and 6.
    const size_t piece = m.every ? std::min(m.every, text.size() - at) : text.size() - at;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
    z.avail_in = uInt(piece);
    at += piece;
    // The last piece always finishes the stream, whatever flush was asked for. An empty text
    // finishes on the first pass.
    const int flush = at == text.size() ? Z_FINISH : m.flush;
    int r;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = uInt(buf.size());
      r = deflate(&z, flush);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

const std::vector<StreamCase>& stream_cases() {
  // Built once and kept until the program ends, so references to the cases stay valid. The values
  // in a Make are level, strategy, flush and `every`, in that order.
  static const std::vector<StreamCase> cases = {
      {"level1", {1}},
      {"level2", {2}},
      {"level3", {3}},
      {"level4", {4}},
      {"level5", {5}},
      {"level6", {6}},
      {"level7", {7}},
      {"level8", {8}},
      {"level9", {9}},
      {"fixed_huffman", {6, Z_FIXED}},
      {"huffman_only", {6, Z_HUFFMAN_ONLY}},
      {"rle", {6, Z_RLE}},
      {"stored_level0", {0}},
      {"sync_flush_every_32k", {6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 32 << 10}},
      {"full_flush_every_20k", {6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 20 << 10}},
      {"tiny_blocks", {6, Z_DEFAULT_STRATEGY, Z_BLOCK, 97}, false, size_t(120) << 10},
      {"tiny_fixed_blocks", {6, Z_FIXED, Z_SYNC_FLUSH, 61}, false, size_t(120) << 10},
      {"incompressible", {6}, true},
      {"incompressible_synced", {6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 10000}, true},
      // Every read repeats text from the window: references to the unknown
      // window go on being copied, markers never die out.
      {"reads_of_a_short_reference", {6}, false, size_t(600) << 10, 20000},
      {"sparse_letters", {6}, false, size_t(600) << 10, 0},
  };
  return cases;
}

std::string case_text(const StreamCase& c) {
  // Takes precedence over the reference, whose default is not zero. Among the other cases, a
  // reference of 0 selects the sparse text.
  if (c.incompressible) return random_bytes(c.size, 7);
  return c.reference ? fastq_text(c.size, 11, c.reference) : sparse_text(c.size, 11);
}

std::vector<Boundary> boundaries(const std::string& raw) {
  MarkerDecoder md;
  md.start(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), 0);
  std::vector<Boundary> out;
  for (;;) {
    // Recorded before each run, so the list starts with the stream's start, and the end of the
    // final block is not in it.
    out.push_back({md.position(), md.size()});
    // The target lies one bit past the boundary just recorded, so the run has to move on to a
    // later one.
    const MarkerDecoder::Stop s = md.run(md.position() + 1, false);
    if (s == MarkerDecoder::Stop::final_block) return out;
    if (s != MarkerDecoder::Stop::boundary) {
      // Any other stop fails the running test but still returns the boundaries found so far.
      ADD_FAILURE() << "decode from the start stopped with " << int(s);
      return out;
    }
  }
}

}  // namespace inflate_streams

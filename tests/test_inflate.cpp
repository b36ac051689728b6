// The parallel inflate and its parts: the decoder that starts mid-stream with
// its window unknown, the block-start finder, CRC joining, and the chained
// pipeline, each against zlib or ISA-L on streams made by zlib in the ways
// real compressors make them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "decompress/crc.h"
#include "decompress/deflate.h"
#include "decompress/parallel_inflate.h"
#include "test_inflate_reference.h"

namespace {

using fastx::pinflate::kNoStart;
using fastx::pinflate::kWindow;
using fastx::pinflate::MarkerDecoder;
using fastx::pinflate::Options;
using fastx::pinflate::ParallelInflate;
using Status = ParallelInflate::Status;

// ---- texts ----

// FASTQ reads: bases drawn from a reference with a few changes, binned
// qualities. A reference shorter than the window makes every read repeat text
// from within the window.
std::string fastq_text(size_t bytes, uint32_t seed, size_t reference = size_t(1) << 20) {
  std::mt19937 rng(seed);
  std::string ref(reference, 'A');
  for (char& c : ref) c = "ACGT"[rng() % 4];
  std::string s;
  for (size_t r = 0; s.size() < bytes; ++r) {
    s += "@read" + std::to_string(r) + "\n";
    const size_t at = rng() % (ref.size() - 150);
    std::string bases = ref.substr(at, 150);
    for (char& c : bases)
      if (rng() % 50 == 0) c = "ACGT"[rng() % 4];
    s += bases + "\n+\n";
    for (int i = 0; i < 150; ++i) s += "#,:F"[std::min<uint32_t>(3, rng() % 6)];
    s += '\n';
  }
  s.resize(bytes);
  return s;
}

// Bytes from 64 letters: short matches are few, so text copied from an
// unknown window thins out and is gone after a few windows.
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

// ---- streams ----

struct Make {
  int level = 6;
  int strategy = Z_DEFAULT_STRATEGY;
  int flush = Z_NO_FLUSH;  // applied every `every` bytes of input
  size_t every = 0;
  bool gzip = false;  // a gzip member instead of raw DEFLATE
};

std::string compress(const std::string& text, const Make& m) {
  z_stream z{};
  if (deflateInit2(&z, m.level, Z_DEFLATED, m.gzip ? 31 : -15, 8, m.strategy) != Z_OK) abort();
  std::string out;
  std::string buf(1 << 16, '\0');
  size_t at = 0;
  for (;;) {
    const size_t piece = m.every ? std::min(m.every, text.size() - at) : text.size() - at;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
    z.avail_in = uInt(piece);
    at += piece;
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

struct StreamCase {
  const char* name;
  Make make;
  bool incompressible = false;
  size_t size = size_t(600) << 10;
  size_t reference = size_t(1) << 20;  // of the reads
};

const std::vector<StreamCase>& stream_cases() {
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
  if (c.incompressible) return random_bytes(c.size, 7);
  return c.reference ? fastq_text(c.size, 11, c.reference) : sparse_text(c.size, 11);
}

// Block boundaries of a whole decode from the start: bit offset and the
// length of the text before it.
struct Boundary {
  uint64_t bit;
  size_t text;
};

std::vector<Boundary> boundaries(const std::string& raw) {
  MarkerDecoder md;
  md.start(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), 0);
  std::vector<Boundary> out;
  for (;;) {
    out.push_back({md.position(), md.size()});
    const MarkerDecoder::Stop s = md.run(md.position() + 1, false);
    if (s == MarkerDecoder::Stop::final_block) return out;
    if (s != MarkerDecoder::Stop::boundary) {
      ADD_FAILURE() << "decode from the start stopped with " << int(s);
      return out;
    }
  }
}

std::string symbols_text(MarkerDecoder& md) {
  std::string s(md.size(), '\0');
  for (size_t i = 0; i < md.size(); ++i) s[i] = char(md.symbols()[i]);
  return s;
}

// ---- the decoder ----

TEST(InflateDecoder, WholeStreamFromTheStartIsZlibsText) {
  for (const StreamCase& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    const std::string text = case_text(c);
    const std::string raw = compress(text, c.make);
    MarkerDecoder md;
    md.start(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), 0);
    ASSERT_EQ(md.run(~uint64_t(0), false), MarkerDecoder::Stop::final_block);
    EXPECT_EQ((md.position() + 7) / 8, raw.size());  // ends in the last byte
    EXPECT_TRUE(symbols_text(md) == text);
  }
}

// From every block boundary, with the window unknown: the symbols resolve,
// with the true 32 KiB before the boundary, to the rest of the text.
TEST(InflateDecoder, FromEveryBoundaryWithMarkersResolvesToTheText) {
  for (const StreamCase& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    const std::string text = case_text(c);
    const std::string raw = compress(text, c.make);
    const std::vector<Boundary> bs = boundaries(raw);
    ASSERT_GE(bs.size(), 2u);
    const size_t step = std::max<size_t>(1, bs.size() / 40);
    for (size_t i = 1; i < bs.size(); i += step) {
      MarkerDecoder md;
      md.start(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), bs[i].bit);
      ASSERT_EQ(md.run(~uint64_t(0), false), MarkerDecoder::Stop::final_block) << i;
      ASSERT_EQ(md.size(), text.size() - bs[i].text);
      const size_t w = std::min<size_t>(kWindow, bs[i].text);
      std::string got(md.size(), '\0');
      ASSERT_TRUE(fastx::pinflate::resolve_markers(md.symbols().data(), md.size(),
                                                   std::string_view(text).substr(bs[i].text - w, w),
                                                   reinterpret_cast<uint8_t*>(got.data())));
      ASSERT_TRUE(got == text.substr(bs[i].text)) << "from boundary " << i;
      // The boundaries it records are the whole decode's.
      for (size_t k = 0; k < md.boundaries().size(); ++k)
        ASSERT_EQ(md.boundaries()[k], bs[i + k].bit);
    }
  }
}

TEST(InflateDecoder, MarkerReachingBeforeAShortWindowIsRefused) {
  const std::string text = fastq_text(200000, 3);
  const std::string raw = compress(text, Make{6});
  const std::vector<Boundary> bs = boundaries(raw);
  ASSERT_GE(bs.size(), 3u);
  MarkerDecoder md;
  md.start(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), bs[1].bit);
  ASSERT_EQ(md.run(~uint64_t(0), false), MarkerDecoder::Stop::final_block);
  std::string got(md.size(), '\0');
  // A window of 100 bytes, where the text refers further back.
  EXPECT_FALSE(fastx::pinflate::resolve_markers(
      md.symbols().data(), md.size(), std::string_view(text).substr(bs[1].text - 100, 100),
      reinterpret_cast<uint8_t*>(got.data())));
}

// Stops: at the first boundary at or past the stop offset; once the last
// 32 KiB are free of markers (at a block boundary, later in the text than
// 32 KiB); at the final block.
TEST(InflateDecoder, StopsAtBoundariesAndWhenFreeOfMarkers) {
  const std::string text = sparse_text(size_t(2) << 20, 5);
  const std::string raw = compress(text, Make{6});
  const std::vector<Boundary> bs = boundaries(raw);
  ASSERT_GE(bs.size(), 6u);
  const auto* data = reinterpret_cast<const uint8_t*>(raw.data());
  struct Case {
    uint64_t stop;
    uint64_t want;
  } cases[] = {
      {bs[3].bit, bs[3].bit},
      {bs[3].bit - 1, bs[3].bit},
      {bs[3].bit + 1, bs[4].bit},
      {bs[2].bit + 1, bs[3].bit},
  };
  for (const Case& c : cases) {
    MarkerDecoder md;
    md.start(data, raw.size(), bs[1].bit);
    ASSERT_EQ(md.run(c.stop, false), MarkerDecoder::Stop::boundary);
    EXPECT_EQ(md.position(), c.want);
  }
  MarkerDecoder md;
  md.start(data, raw.size(), bs[1].bit);
  ASSERT_EQ(md.run(~uint64_t(0), true), MarkerDecoder::Stop::marker_free);
  EXPECT_GE(md.size(), kWindow);
  bool boundary = false;
  for (const Boundary& b : bs) boundary |= b.bit == md.position();
  EXPECT_TRUE(boundary);
  for (size_t i = md.size() - kWindow; i < md.size(); ++i)
    ASSERT_LT(md.symbols()[i], fastx::pinflate::kMarkerBase);
}

TEST(InflateDecoder, CorruptOrCutDataIsRefused) {
  const std::string text = fastq_text(300000, 9);
  const std::string raw = compress(text, Make{6});
  const std::vector<Boundary> bs = boundaries(raw);
  const auto* data = reinterpret_cast<const uint8_t*>(raw.data());
  {
    MarkerDecoder md;  // cut in the middle of the second block
    md.start(data, size_t((bs[1].bit + bs[2].bit) / 16), bs[1].bit);
    EXPECT_EQ(md.run(~uint64_t(0), false), MarkerDecoder::Stop::overrun);
  }
  {
    MarkerDecoder md;  // a limit on the symbols
    md.set_limit(1000);
    md.start(data, raw.size(), bs[1].bit);
    EXPECT_EQ(md.run(~uint64_t(0), false), MarkerDecoder::Stop::full);
  }
  // A block type 3 where a header is.
  std::string bad = raw;
  const size_t byte = size_t(bs[1].bit / 8);
  const unsigned shift = unsigned(bs[1].bit % 8);
  if (shift <= 5) {
    bad[byte] = char(uint8_t(bad[byte]) | (6u << shift));
    MarkerDecoder md;
    md.start(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), bs[1].bit);
    EXPECT_EQ(md.run(~uint64_t(0), false), MarkerDecoder::Stop::invalid);
  }
}

// ---- the finder ----

// Searching from anywhere finds a true block boundary (never a false one on
// these streams), the first dynamic or after-stored one at or after the offset.
TEST(InflateFinder, FindsTheNextTrueBoundary) {
  for (const StreamCase& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    const std::string text = case_text(c);
    const std::string raw = compress(text, c.make);
    const std::vector<Boundary> bs = boundaries(raw);
    std::set<uint64_t> truth;
    for (const Boundary& b : bs) truth.insert(b.bit);
    const auto* data = reinterpret_cast<const uint8_t*>(raw.data());
    const uint64_t end = uint64_t(raw.size()) * 8;
    size_t found = 0;
    for (uint64_t from = 0; from < end; from += end / 50 + 1) {
      const uint64_t got = fastx::pinflate::find_block_start(data, raw.size(), from, end);
      if (got == kNoStart) continue;
      ++found;
      EXPECT_GE(got, from);
      // Random bytes inside stored blocks can pass for a stored block's
      // length and its complement, now and then.
      if (!c.incompressible) {
        EXPECT_TRUE(truth.count(got)) << "false start at " << got;
      }
    }
    const bool findable = c.make.strategy != Z_FIXED && bs.size() > 3;
    if (findable) {
      EXPECT_GT(found, 0u);
    }
  }
}

TEST(InflateFinder, FindsTheHeaderAtItsExactOffset) {
  const std::string text = fastq_text(size_t(1) << 20, 13);
  const std::string raw = compress(text, Make{6});
  const std::vector<Boundary> bs = boundaries(raw);
  const auto* data = reinterpret_cast<const uint8_t*>(raw.data());
  for (size_t i = 1; i + 1 < bs.size(); ++i) {
    EXPECT_EQ(fastx::pinflate::find_block_start(data, raw.size(), bs[i].bit, bs[i].bit + 1),
              bs[i].bit);
    EXPECT_EQ(fastx::pinflate::find_block_start(data, raw.size(), bs[i].bit - 200, bs[i].bit + 1),
              bs[i].bit);
    EXPECT_EQ(fastx::pinflate::find_block_start(data, raw.size(), bs[i].bit + 1, bs[i + 1].bit),
              kNoStart);
  }
}

// ---- CRC-32 joined ----

TEST(InflateCrc, CombineMatchesZlib) {
  const std::string text = random_bytes(100000, 21);
  const size_t cuts[] = {0, 1, 7, 8, 4096, 65535, 99999, 100000};
  const uint32_t whole =
      uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size())));
  EXPECT_EQ(fastx::pinflate::crc32_update(0, text.data(), text.size()), whole);
  for (size_t cut : cuts) {
    const uint32_t a = fastx::pinflate::crc32_update(0, text.data(), cut);
    const uint32_t b = fastx::pinflate::crc32_update(0, text.data() + cut, text.size() - cut);
    EXPECT_EQ(fastx::pinflate::crc32_combine(a, b, text.size() - cut), whole) << cut;
  }
  EXPECT_EQ(fastx::pinflate::crc32_combine(0x12345678, 0x9abcdef0, uint64_t(5) << 32),
            uint32_t(crc32_combine64(0x12345678, 0x9abcdef0, z_off64_t(5) << 32)));
}

// ---- the pipeline ----

Options small(unsigned threads, size_t chunk) {
  Options o;
  o.threads = threads;
  o.chunk = chunk;
  o.overlap = chunk;
  o.out_block = 4096;
  o.min_parallel = 1;
  return o;
}

std::string gzip_of(const std::string& text, Make m) {
  m.gzip = true;
  return compress(text, m);
}

TEST(InflatePipeline, SameTextAsZlibOnEveryKindOfStream) {
  auto pool = std::make_shared<fastx::pinflate::ThreadPool>(3);
  for (const StreamCase& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    const std::string text = case_text(c);
    const std::string gz = gzip_of(text, c.make);
    for (unsigned threads : {1u, 2u, 3u})
      for (size_t chunk : {size_t(4) << 10, size_t(16) << 10, size_t(64) << 10}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, chunk " << chunk);
        Options o = small(threads, chunk);
        o.pool = pool;
        ParallelInflate::Stats stats;
        const auto got = inflate_reference::parallel(gz, o, &stats);
        EXPECT_EQ(got.status, Status::ok);
        ASSERT_TRUE(got.text == text);
        EXPECT_EQ(stats.members, 1u);
      }
  }
}

// Chunks decoded ahead are taken where the stream has findable starts: not
// everything is inflated by the calling thread.
TEST(InflatePipeline, ChunksAreDecodedAheadAndAccepted) {
  const std::string text = fastq_text(size_t(3) << 20, 17);
  const std::string gz = gzip_of(text, Make{6});
  // Every chunk to the workers, or one in three (the calling thread
  // inflating the two between).
  for (const unsigned stride : {1u, 3u}) {
    SCOPED_TRACE(stride);
    Options o = small(2, 64 << 10);
    o.stride = stride;
    ParallelInflate::Stats stats;
    const auto got = inflate_reference::parallel(gz, o, &stats);
    ASSERT_TRUE(got.text == text);
    EXPECT_GT(stats.chunks, gz.size() / o.chunk / stride / 2);
    // The calling thread's share: at most half with every chunk decoded
    // ahead. With one in three it inflates the others, and takes a worker's
    // chunk only where the worker found its start before the calling thread
    // got there: on a busy machine none may be (the benchmark shows the share).
    if (stride == 1) {
      EXPECT_GT(stats.accepted, stats.chunks / 2);
      EXPECT_LT(stats.sequential_bytes, text.size() / 2);
    }
  }
}

// Where no chunk has a start that the workers can find (fixed Huffman codes
// only), the calling thread inflates all, and the input is read only a few
// chunks ahead of it, not to the end before the first byte of text.
TEST(InflatePipeline, InputIsReadOnlyAFewChunksAheadWhereNoChunkChains) {
  const std::string text = fastq_text(size_t(3) << 20, 5);
  const std::string gz = gzip_of(text, Make{6, Z_FIXED});
  const size_t chunk = 4 << 10;
  ASSERT_GT(gz.size(), 100 * chunk);
  Options o = small(2, chunk);
  o.stride = 2;
  size_t at = 0;
  ParallelInflate inflate(
      [&](uint8_t* dst, size_t n) -> ssize_t {
        n = std::min(n, gz.size() - at);
        std::memcpy(dst, gz.data() + at, n);
        at += n;
        return ssize_t(n);
      },
      o);
  std::string got(text.size() + 1, '\0');
  size_t have = inflate.read(got.data(), 1);
  ASSERT_EQ(have, 1u);
  // The chunk being inflated, the ones decoded ahead (3 of every second one)
  // and what they may look into.
  EXPECT_LE(inflate.input_bytes(), int64_t((1 + 3 * 2 + o.lookahead + 1) * chunk));
  for (size_t n; (n = inflate.read(got.data() + have, got.size() - have)) > 0;) {
    have += n;
    // The text is alike all through: the input read stays in step with it.
    ASSERT_LE(inflate.input_bytes(), int64_t(gz.size() * have / text.size() + 16 * chunk));
  }
  EXPECT_EQ(inflate.status(), Status::ok);
  got.resize(have);
  EXPECT_TRUE(got == text);
}

struct MemberCase {
  const char* name;
  std::vector<std::string> texts;
  bool named = false;  // members with a file name and a comment in their header
};

std::string gzip_member(const std::string& text, bool named, int level = 6) {
  if (!named) return gzip_of(text, Make{level});
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string name(5000, 'n'), comment(3000, 'c');
  gz_header h{};
  h.name = reinterpret_cast<Bytef*>(name.data());
  h.comment = reinterpret_cast<Bytef*>(comment.data());
  h.hcrc = 1;
  deflateSetHeader(&z, &h);
  std::string out(deflateBound(&z, uLong(text.size())) + 10000, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(InflatePipeline, ConcatenatedMembers) {
  const std::vector<MemberCase> cases = {
      {"two_large", {fastq_text(400000, 1), fastq_text(300000, 2)}},
      {"empty_between", {fastq_text(200000, 3), "", fastq_text(200000, 4)}},
      {"many_small", {"@a\nAC\n+\nII\n", "@b\nGT\n+\nII\n", "x", fastq_text(5000, 5)}},
      {"named_headers", {fastq_text(150000, 6), fastq_text(150000, 7)}, true},
      {"only_empty", {""}},
  };
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string gz, text;
    for (const std::string& t : c.texts) {
      gz += gzip_member(t, c.named);
      text += t;
    }
    for (size_t chunk : {size_t(1) << 10, size_t(8) << 10, size_t(64) << 10}) {
      ParallelInflate::Stats stats;
      const auto got = inflate_reference::parallel(gz, small(2, chunk), &stats, 777);
      EXPECT_EQ(got.status, Status::ok) << chunk;
      ASSERT_TRUE(got.text == text) << chunk;
      EXPECT_EQ(stats.members, c.texts.size());
    }
  }
}

// A block start that is no start, reported by the finder in a chunk: the chain
// throws that chunk away, and the text is the same.
TEST(InflatePipeline, ForcedFalseStartIsThrownAway) {
  const std::string text = fastq_text(size_t(1) << 20, 23);
  const std::string gz = gzip_of(text, Make{6});
  const size_t chunk = 32 << 10;
  // Offsets inside chunks 2, 3 and 5 that are no block boundary (the decode
  // from the start never passes them as one).
  const std::string raw = compress(text, Make{6});
  std::set<uint64_t> truth;
  for (const Boundary& b : boundaries(raw)) truth.insert(b.bit + 80);  // gzip header: 10 bytes
  for (uint64_t at : {uint64_t(2 * chunk) * 8 + 13, uint64_t(3 * chunk) * 8 + 1000,
                      uint64_t(5 * chunk) * 8 + 7}) {
    ASSERT_FALSE(truth.count(at));
    Options o = small(2, chunk);
    o.stride = 1;  // every chunk decoded ahead: the false one among them
    o.forced_start = at;
    ParallelInflate::Stats stats;
    const auto got = inflate_reference::parallel(gz, o, &stats);
    EXPECT_EQ(got.status, Status::ok);
    ASSERT_TRUE(got.text == text) << at;
    EXPECT_GE(stats.discarded, 1u) << at;
  }
}

// Corrupt bytes in a middle chunk, the stream cut at and around every chunk
// boundary: the same refusal as the sequential inflate. A cut stream gives the
// same text before it. Before corrupt data ISA-L gives the text it decoded,
// less what it held back for want of output room (that depends on the sizes
// of the output buffers, in the sequential inflate too): the text is the
// sequential one's, possibly shorter by such a tail.
TEST(InflatePipeline, CorruptOrCutStreamsAreRefusedLikeTheSequentialInflate) {
  const std::string text = fastq_text(size_t(600) << 10, 29);
  const size_t chunk = 16 << 10;
  for (int level : {1, 6, 9}) {
    const std::string gz = gzip_of(text, Make{level});
    std::vector<std::string> cut;
    for (size_t at = chunk; at < gz.size() + chunk; at += chunk)
      for (size_t d : {size_t(0), size_t(1), size_t(2), size_t(3)})
        if (at - d < gz.size()) cut.push_back(gz.substr(0, at - d));
    for (size_t i = 1; i <= 8; ++i) cut.push_back(gz.substr(0, gz.size() - i));  // the trailer
    for (const std::string& in : cut) {
      const auto want = inflate_reference::sequential(in);
      const auto got = inflate_reference::parallel(in, small(2, chunk));
      ASSERT_EQ(want.status, Status::truncated_data);
      ASSERT_EQ(got.status, want.status) << "level " << level << ", cut at " << in.size();
      ASSERT_TRUE(got.text == want.text) << "level " << level << ", cut at " << in.size();
    }
    std::mt19937 rng(level);
    for (int k = 0; k < 40; ++k) {
      std::string bad = gz;
      const size_t at = 20 + rng() % (gz.size() - 20);
      bad[at] = char(bad[at] ^ (1 + rng() % 255));
      const auto want = inflate_reference::sequential(bad);
      for (size_t block : {size_t(4096), size_t(1) << 20}) {
        Options o = small(2, chunk);
        o.out_block = block;
        const auto got = inflate_reference::parallel(bad, o);
        ASSERT_EQ(got.status, want.status) << "level " << level << ", byte " << at;
        ASSERT_LE(got.text.size(), want.text.size()) << "level " << level << ", byte " << at;
        ASSERT_TRUE(want.text.compare(0, got.text.size(), got.text) == 0)
            << "level " << level << ", byte " << at;
        if (want.status == Status::ok) {
          ASSERT_TRUE(got.text == want.text);
        }
      }
    }
  }
}

TEST(InflatePipeline, BytesAfterAMemberAndBadHeaders) {
  const std::string member = gzip_of(fastq_text(100000, 31), Make{6});
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"junk_after", member + "junk"},
      {"lone_magic_byte", member + "\x1f"},
      {"magic_only", member + "\x1f\x8b"},
      {"bad_method", member + std::string("\x1f\x8b\x07\x00", 4) + std::string(20, '\0')},
      {"zero_after", member + std::string(1, '\0')},
      {"crc_wrong",
       member.substr(0, member.size() - 8) + "abcd" + member.substr(member.size() - 4)},
      {"size_wrong", member.substr(0, member.size() - 4) + "abcd"},
  };
  for (const auto& [name, in] : cases) {
    SCOPED_TRACE(name);
    const auto want = inflate_reference::sequential(in);
    for (unsigned threads : {1u, 2u}) {
      const auto got = inflate_reference::parallel(in, small(threads, 4096));
      EXPECT_EQ(got.status, want.status);
      EXPECT_TRUE(got.text == want.text);
    }
  }
}

// ---- threads and memory that cannot be had ----

using fastx::pinflate::FaultSite;

// A fault hook that fails the nth time (from 0) a place is reached, or every
// time from then on, and notes on which threads it failed.
struct Faults {
  FaultSite site;
  int nth = 0;
  bool from_then_on = false;
  std::atomic<int> hits{0};
  std::atomic<bool> on_worker{false}, on_caller{false};

  bool operator()(FaultSite s) {
    if (s != site) return false;
    const int hit = hits++;
    if (hit < nth || (hit > nth && !from_then_on)) return false;
    (fastx::pinflate::ThreadPool::on_worker() ? on_worker : on_caller) = true;
    return true;
  }
};

struct HookScope {
  explicit HookScope(Faults& f) {
    fastx::pinflate::set_fault_hook([&f](FaultSite s) { return f(s); });
  }
  ~HookScope() { fastx::pinflate::set_fault_hook(nullptr); }
};

// The inflate under `faults`: its text and status, or out_of_memory when
// read() gave up for want of memory.
struct Outcome {
  inflate_reference::Result result;
  ParallelInflate::Stats stats;
  bool out_of_memory = false;
};
Outcome inflate_with(const std::string& gz, const Options& o, Faults& faults) {
  HookScope scope(faults);
  Outcome out;
  try {
    out.result = inflate_reference::parallel(gz, o, &out.stats);
  } catch (const std::bad_alloc&) {
    out.out_of_memory = true;
  }
  return out;
}

// Memory that cannot be had at each place, once or from then on, for every
// worker count: a worker's failure leaves its chunk to the calling thread (the
// whole text, exactly); the calling thread's own ends the inflate by
// std::bad_alloc, where it cannot go on without the memory. Nothing aborts
// and nothing hangs.
TEST(InflateFaults, MemoryThatCannotBeHadGivesTheTextOrBadAlloc) {
  // Text in which a worker's decode soon runs free of markers, and ISA-L
  // takes over.
  const std::string text = sparse_text(size_t(2) << 20, 41);
  const std::string gz = gzip_of(text, Make{6});
  // How a failure there ends: `caller_fails` places leave read() whenever
  // they fail on the calling thread; the others may go on.
  const struct {
    FaultSite site;
    bool caller_fails;
  } places[] = {
      {FaultSite::task, false},    {FaultSite::segment, true}, {FaultSite::job, true},
      {FaultSite::symbols, false}, {FaultSite::window, false}, {FaultSite::state, false},
      {FaultSite::text, false},    {FaultSite::resolve, true},
  };
  auto pool = std::make_shared<fastx::pinflate::ThreadPool>(3);
  for (const auto& place : places) {
    int fired = 0;
    for (const unsigned workers : {1u, 2u, 3u})
      for (const int nth : {0, 2, 9})
        for (const bool from_then_on : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << "site " << int(place.site) << ", " << workers << " workers, from hit "
                       << nth << (from_then_on ? " on" : " once"));
          Options o = small(workers, 64 << 10);
          o.stride = 1;  // every chunk to the workers: the calling thread waits for them
          o.pool = pool;
          Faults faults{place.site, nth, from_then_on};
          const Outcome got = inflate_with(gz, o, faults);
          if (!faults.on_worker && !faults.on_caller) {
            EXPECT_FALSE(got.out_of_memory);
            continue;
          }
          ++fired;
          if (got.out_of_memory) {
            EXPECT_TRUE(faults.on_caller) << "a worker's failure ended the inflate";
            continue;
          }
          EXPECT_FALSE(place.caller_fails && faults.on_caller);
          EXPECT_EQ(got.result.status, Status::ok);
          EXPECT_TRUE(got.result.text == text);
        }
    EXPECT_GT(fired, 0) << "site " << int(place.site) << " never reached";
  }
}

// Threads that cannot be made: the pool keeps those it has, the inflate runs
// on them, down to the calling thread alone, with the same text.
TEST(InflateFaults, ThreadsThatCannotBeMadeLeaveTheWorkToTheOthers) {
  const std::string text = fastq_text(size_t(400) << 10, 43);
  const std::string gz = gzip_of(text, Make{6});
  for (const unsigned workers : {1u, 2u, 3u})
    for (unsigned made = 0; made < workers; ++made) {
      SCOPED_TRACE(testing::Message() << workers << " workers, " << made << " threads made");
      Options o = small(workers, 8 << 10);
      Faults faults{FaultSite::thread, int(made), true};
      const Outcome got = inflate_with(gz, o, faults);
      EXPECT_TRUE(faults.on_caller);
      ASSERT_FALSE(got.out_of_memory);
      EXPECT_EQ(got.result.status, Status::ok);
      EXPECT_TRUE(got.result.text == text);
      EXPECT_EQ(got.stats.chunks == 0, made == 0);
    }
}

// The process's shared pool is made only for an input large enough to use
// it, and one that got fewer threads than asked is not kept for later runs.
TEST(InflateFaults, SharedPoolMadeOnlyWhenUsedAndNotKeptShort) {
  const std::string text = fastq_text(size_t(400) << 10, 47);
  const std::string gz = gzip_of(text, Make{6});
  // A count of threads no other test (or repetition) has a shared pool of.
  static unsigned threads = 7;
  Options o = small(threads++, 8 << 10);
  o.share_pool = true;
  {
    Options tiny = o;
    tiny.min_parallel = 2 * gz.size();
    Faults faults{FaultSite::thread, 0, true};
    const Outcome got = inflate_with(gz, tiny, faults);
    EXPECT_EQ(faults.hits, 0) << "a pool was made for an input too small to use it";
    EXPECT_TRUE(got.result.text == text);
  }
  {
    Faults faults{FaultSite::thread, 0, true};
    const Outcome got = inflate_with(gz, o, faults);
    EXPECT_GT(faults.hits, 0);
    EXPECT_EQ(got.stats.chunks, 0u);
    EXPECT_TRUE(got.result.text == text);
  }
  Faults none{FaultSite::thread, 1 << 30, false};
  const Outcome got = inflate_with(gz, o, none);
  EXPECT_EQ(none.hits, int(o.threads)) << "the short pool was kept";
  EXPECT_GT(got.stats.chunks, 0u);
  EXPECT_TRUE(got.result.text == text);
}

}  // namespace

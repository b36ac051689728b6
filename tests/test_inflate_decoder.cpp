// The parallel inflate's parts: the decoder that starts mid-stream with its
// window unknown, the block-start finder and CRC joining, against zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "decompress/crc.h"
#include "decompress/deflate.h"
#include "inflate_streams.h"

namespace {

using fastx::pinflate::kNoStart;
using fastx::pinflate::kWindow;
using fastx::pinflate::MarkerDecoder;
using inflate_streams::boundaries;
using inflate_streams::Boundary;
using inflate_streams::case_text;
using inflate_streams::compress;
using inflate_streams::fastq_text;
using inflate_streams::Make;
using inflate_streams::random_bytes;
using inflate_streams::sparse_text;
using inflate_streams::stream_cases;
using inflate_streams::StreamCase;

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

}  // namespace

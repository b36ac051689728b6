// Every SIMD kernel against its scalar twin, at every start offset and length
// up to a few vector widths, on bytes chosen to hit every comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernels/kernels.h"

namespace k = vandu::kernels;

namespace {

std::string random_bytes(std::mt19937& rng, size_t n, const std::string& alphabet) {
  std::string s(n, '\0');
  for (char& c : s) c = alphabet[rng() % alphabet.size()];
  return s;
}

// Letters of both cases next to the folding boundaries, the counted bases, and
// bytes whose low bits match them ('G' | 0x80, 'g' ^ 0x20 ...).
constexpr char kBaseBytes[] = "acgtnACGTN@`[{zZaA\x80\xc7\xe7\xff\x01 -\n";
const std::string kBaseAlphabet(kBaseBytes, sizeof kBaseBytes - 1);

class KernelTwins : public ::testing::TestWithParam<k::Isa> {
 protected:
  void SetUp() override {
    if (!k::isa_supported(GetParam()))
      GTEST_SKIP() << "processor lacks " << k::isa_name(GetParam());
  }
  const k::KernelSet& simd() const { return k::kernels_for(GetParam()); }
  const k::KernelSet& plain() const { return k::kernels_for(k::Isa::scalar); }
};

TEST_P(KernelTwins, FoldAndCountAgreeWithScalarAtEveryOffsetAndLength) {
  std::mt19937 rng(7);
  const std::string source = random_bytes(rng, 400, kBaseAlphabet);
  for (size_t offset = 0; offset < 40; ++offset)
    for (size_t n = 0; offset + n <= source.size(); n += (n < 140 ? 1 : 37)) {
      const std::string want_in = source.substr(offset, n);
      // Exactly sized heap copies, so a kernel that touches a byte too far is caught.
      for (int op = 0; op < 3; ++op) {
        std::unique_ptr<char[]> a(new char[n + 1]), b(new char[n + 1]);
        std::memcpy(a.get(), want_in.data(), n);
        std::memcpy(b.get(), want_in.data(), n);
        if (op == 0) {
          simd().fold_upper(a.get(), n);
          plain().fold_upper(b.get(), n);
        } else if (op == 1) {
          simd().fold_lower(a.get(), n);
          plain().fold_lower(b.get(), n);
        } else {
          const k::BaseCounts x = simd().fold_upper_count(a.get(), n);
          const k::BaseCounts y = plain().fold_upper_count(b.get(), n);
          ASSERT_EQ(x.gc, y.gc) << "offset " << offset << " length " << n;
          ASSERT_EQ(x.at, y.at) << "offset " << offset << " length " << n;
        }
        ASSERT_EQ(std::string(a.get(), n), std::string(b.get(), n))
            << "op " << op << " offset " << offset << " length " << n;
      }
    }
}

// Counting without folding, and the line-end search, on exactly sized copies
// (the base alphabet holds newlines; zero bytes are mixed in here).
TEST_P(KernelTwins, TextCountsAndLineEndsAgreeWithScalarAtEveryOffsetAndLength) {
  std::mt19937 rng(11);
  const std::string source = random_bytes(rng, 400, kBaseAlphabet + std::string(1, '\0'));
  const std::string long_line = random_bytes(rng, 400, "ACGTacgtN");  // no line end at all
  for (const std::string* text : {&source, &long_line})
    for (size_t offset = 0; offset < 40; ++offset)
      for (size_t n = 0; offset + n <= text->size(); n += (n < 140 ? 1 : 37)) {
        std::unique_ptr<char[]> a(new char[n]);
        std::memcpy(a.get(), text->data() + offset, n);
        const k::TextCounts x = simd().count_text(a.get(), n);
        const k::TextCounts y = plain().count_text(a.get(), n);
        ASSERT_EQ(x.gc, y.gc) << "offset " << offset << " length " << n;
        ASSERT_EQ(x.at, y.at) << "offset " << offset << " length " << n;
        ASSERT_EQ(x.newlines, y.newlines) << "offset " << offset << " length " << n;
        ASSERT_EQ(x.zeros, y.zeros) << "offset " << offset << " length " << n;
        for (size_t from = 0; from <= n; from += 1 + from / 8)
          ASSERT_EQ(simd().find_line_end(a.get(), from, n), plain().find_line_end(a.get(), from, n))
              << "offset " << offset << " from " << from << " end " << n;
      }
}

TEST_P(KernelTwins, CountingSurvivesMoreThan255VectorSteps) {
  // Byte-wide accumulators must be flushed before they wrap.
  std::string s(255 * 32 * 3 + 17, 'g');
  const k::BaseCounts c = simd().fold_upper_count(s.data(), s.size());
  EXPECT_EQ(c.gc, int64_t(s.size()));
  const k::TextCounts t = simd().count_text(s.data(), s.size());
  EXPECT_EQ(t.gc, int64_t(s.size()));
  EXPECT_EQ(c.at, 0);
  EXPECT_EQ(s, std::string(s.size(), 'G'));
}

TEST_P(KernelTwins, LineStartSearchAgreesWithScalarFromEveryPosition) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    const size_t size = rng() % 200;
    const std::string text = random_bytes(rng, size, std::string("\n\n\n@>+Ax\0", 9));
    std::unique_ptr<char[]> buf(new char[size + 1]);  // text[size] is the last byte readable
    std::memcpy(buf.get(), text.data(), size);
    buf[size] = '\0';
    for (size_t from = 0; from <= size; ++from)
      for (bool with_plus : {false, true})
        ASSERT_EQ(simd().find_line_start(buf.get(), from, size, with_plus),
                  plain().find_line_start(buf.get(), from, size, with_plus))
            << "round " << round << " from " << from << " plus " << with_plus;
  }
}

// The fused search-and-count of a stretch of bases, on texts where every kind
// of stop (zero byte, newline before '@', '>', '+', the end) falls at every
// lane, and on long lines that cross many vectors (past the 255 a byte lane
// holds) before they stop. Bytes that share their low bits with the counted
// and stopping ones, or that differ from them in the high bit, must not count
// or stop ('P' and '@', 'K' and '+', 'N' and '>', 0xc7 and 'G').
TEST_P(KernelTwins, BasesRunAgreesWithScalarFromEveryPosition) {
  std::mt19937 rng(17);
  const std::string lines = std::string("\n\n\n@>+AcgTxPKN~ \x80\xc7\x0b\x1e") + '\0';
  for (int round = 0; round < 60; ++round) {
    const bool long_lines = round % 3 == 0;
    const size_t size = long_lines ? 300 + rng() % (round % 2 ? 400 : 9000) : rng() % 200;
    std::string text =
        random_bytes(rng, size, long_lines ? std::string("ACGTacgtN\xc7\xe7\xc1P") : lines);
    if (long_lines && size > 0)
      for (int stops = 0; stops < 2; ++stops) text[rng() % size] = stops ? '\0' : '\n';
    std::unique_ptr<char[]> buf(new char[size + 1]);  // text[size] is the last byte readable
    std::memcpy(buf.get(), text.data(), size);
    buf[size] = long_lines ? '>' : '\0';
    for (size_t from = 0; from <= size; from += long_lines ? 1 + from % 7 : 1) {
      const k::BasesRun x = simd().count_bases_run(buf.get(), from, size);
      const k::BasesRun y = plain().count_bases_run(buf.get(), from, size);
      ASSERT_EQ(x.stop, y.stop) << "round " << round << " from " << from;
      ASSERT_EQ(x.counts.gc, y.counts.gc) << "round " << round << " from " << from;
      ASSERT_EQ(x.counts.at, y.counts.at) << "round " << round << " from " << from;
      ASSERT_EQ(x.counts.newlines, y.counts.newlines) << "round " << round << " from " << from;
      ASSERT_EQ(x.counts.zeros, 0) << "round " << round << " from " << from;
    }
  }
}

// Symbols of every mix: all bytes (packed as they are), a few or many past
// 255 (looked up), the largest one (whose word load reads past the table's
// entries), at every length and offset.
TEST_P(KernelTwins, MapSymbolsAgreesWithScalar) {
  constexpr size_t kTable = 256 + 32768;
  std::vector<uint8_t> table(kTable + 3);
  std::mt19937 rng(23);
  for (size_t i = 0; i < table.size(); ++i) table[i] = i < 256 ? uint8_t(i) : uint8_t(rng());
  for (int round = 0; round < 200; ++round) {
    const size_t n = rng() % 100;
    const unsigned wide_per_256 = std::vector<unsigned>{0, 8, 64, 256}[round % 4];
    std::vector<uint16_t> symbols(n);
    for (uint16_t& s : symbols)
      s = rng() % 256 < wide_per_256 ? uint16_t(256 + rng() % 32768) : uint16_t(rng() % 256);
    if (n > 0 && round % 5 == 0) symbols[n - 1] = uint16_t(kTable - 1);
    std::vector<uint8_t> x(n + 1, 0xee), y(n + 1, 0xee);
    simd().map_symbols(symbols.data(), n, table.data(), x.data());
    plain().map_symbols(symbols.data(), n, table.data(), y.data());
    ASSERT_EQ(x, y) << "round " << round;
  }
}

TEST(BasesRun, StopsAndCounts) {
  struct Case {
    std::string text;
    size_t from, stop;
    int64_t gc, at, newlines;
  };
  const std::string ends_late = std::string(255 * 32 * 2 + 9, 'c') + "a\nT\n+";
  const Case cases[] = {
      {"ACGT\nGG\n>x", 0, 7, 4, 2, 1},               // '>' begins a line
      {"ACGT\n@GG\n+", 0, 4, 2, 2, 0},               // '@' begins a line
      {"ACGT\nGG\n+", 2, 7, 3, 1, 1},                // from inside the line
      {std::string("AC\0GT\n>", 7), 0, 2, 1, 1, 0},  // a zero byte stops first
      {"ACgtn\n", 0, 6, 2, 2, 1},                    // to the end of the text
      {"", 0, 0, 0, 0, 0},
      {ends_late, 0, ends_late.size() - 2, int64_t(ends_late.size()) - 5, 2, 1},
  };
  for (const k::Isa isa : {k::Isa::scalar, k::Isa::sse2, k::Isa::avx2, k::Isa::neon}) {
    if (!k::isa_supported(isa)) continue;
    for (const Case& c : cases) {
      const k::BasesRun r =
          k::kernels_for(isa).count_bases_run(c.text.c_str(), c.from, c.text.size());
      EXPECT_EQ(r.stop, c.stop) << k::isa_name(isa) << " " << c.text.substr(0, 20);
      EXPECT_EQ(r.counts.gc, c.gc) << k::isa_name(isa) << " " << c.text.substr(0, 20);
      EXPECT_EQ(r.counts.at, c.at) << k::isa_name(isa) << " " << c.text.substr(0, 20);
      EXPECT_EQ(r.counts.newlines, c.newlines) << k::isa_name(isa) << " " << c.text.substr(0, 20);
    }
  }
}

TEST_P(KernelTwins, LineMasksAgreeWithScalar) {
  std::mt19937 rng(13);
  for (size_t blocks = 0; blocks < 6; ++blocks)
    for (size_t offset = 0; offset < 3; ++offset) {
      const std::string text = random_bytes(rng, offset + 64 * blocks + 1, "\n\n@>+Ax");
      std::unique_ptr<char[]> buf(new char[text.size()]);  // the byte after the blocks is the last
      std::memcpy(buf.get(), text.data(), text.size());
      uint64_t n1[6], m1[6], s1[6], n2[6], m2[6], s2[6];
      simd().line_masks(buf.get() + offset, blocks, n1, m1, s1);
      plain().line_masks(buf.get() + offset, blocks, n2, m2, s2);
      for (size_t k = 0; k < blocks; ++k) {
        ASSERT_EQ(n1[k], n2[k]) << blocks << " " << offset;
        ASSERT_EQ(m1[k], m2[k]) << blocks << " " << offset;
        ASSERT_EQ(s1[k], s2[k]) << blocks << " " << offset;
      }
    }
}

TEST_P(KernelTwins, QualityConversionWorksInPlaceBehindItsSource) {
  std::mt19937 rng(17);
  const std::string source = random_bytes(rng, 300, "!#5?IJ\x7f\x80 ");
  for (size_t gap = 0; gap < 40; gap += 3)
    for (size_t n = 0; n + gap <= source.size(); n += 7) {
      std::string a = source, b = source;
      simd().quals_from_chars(a.data(), a.data() + gap, n);
      plain().quals_from_chars(b.data(), b.data() + gap, n);
      ASSERT_EQ(a, b) << "gap " << gap << " n " << n;
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(uint8_t(b[i]), uint8_t(source[i + gap] - 33));
    }
}

TEST_P(KernelTwins, BaseCopyAgreesWithScalarBehindItsSource) {
  std::mt19937 rng(19);
  for (int round = 0; round < 300; ++round) {
    // Lines of bases, some empty, some starting with '+', '>' or '@', a zero
    // byte now and then; the copy starts `gap` bytes behind the first line.
    std::string text;
    const size_t lines = 1 + rng() % 8;
    for (size_t l = 0; l < lines; ++l) {
      if (l > 0 && rng() % 5 == 0) text += "+>@"[rng() % 3];
      const size_t len = rng() % 90;
      for (size_t i = 0; i < len; ++i) text += rng() % 200 == 0 ? '\0' : "ACGT+>@"[rng() % 7];
      text += '\n';
    }
    text.push_back('\0');
    const size_t gap = 32 + rng() % 40;
    std::string a = std::string(gap, '.') + text, b = a;
    const k::Copied x = simd().copy_bases(a.data(), a.data() + gap, text.size());
    const k::Copied y = plain().copy_bases(b.data(), b.data() + gap, text.size());
    ASSERT_EQ(x.read, y.read) << "round " << round;
    ASSERT_EQ(x.written, y.written) << "round " << round;
    ASSERT_EQ(a.substr(0, x.written), b.substr(0, y.written)) << "round " << round;
    const char stop = text[x.read];
    ASSERT_TRUE(stop == '\0' ||
                ((stop == '+' || stop == '>') && (x.read == 0 || text[x.read - 1] == '\n')));
  }
}

INSTANTIATE_TEST_SUITE_P(AllIsas, KernelTwins,
                         ::testing::Values(k::Isa::scalar, k::Isa::sse2, k::Isa::avx2,
                                           k::Isa::neon),
                         [](const auto& info) { return std::string(k::isa_name(info.param)); });

TEST(ScalarKernels, FoldOnlyTheAsciiLettersAndCountTheFoldedBases) {
  const k::KernelSet& s = k::kernels_for(k::Isa::scalar);
  std::string bases = "acgtNn-*\xe1Zz";
  const k::BaseCounts c = s.fold_upper_count(bases.data(), bases.size());
  EXPECT_EQ(bases, "ACGTNN-*\xe1ZZ");
  EXPECT_EQ(c.gc, 2);
  EXPECT_EQ(c.at, 2);
  std::string upper = "ACGTnN@[";
  s.fold_lower(upper.data(), upper.size());
  EXPECT_EQ(upper, "acgtnn@[");
}

TEST(ScalarKernels, LineStartNeedsANewlineFollowedByAMarker) {
  const std::string text = "AC\nGT\n+\nII\n@r";
  const k::KernelSet& s = k::kernels_for(k::Isa::scalar);
  EXPECT_EQ(s.find_line_start(text.c_str(), 0, text.size(), true), 5u);    // "\n+"
  EXPECT_EQ(s.find_line_start(text.c_str(), 0, text.size(), false), 10u);  // "\n@"
  EXPECT_EQ(s.find_line_start(text.c_str(), 11, text.size(), false), text.size());
}

}  // namespace

// The text of vandu_gcstat's tables, in process: percents and integers as
// printf and to_chars write them, each kind of row, record rows on threads.
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gcstat/distribution.h"
#include "gcstat/writers/format.h"
#include "gcstat/writers/record_rows.h"
#include "gcstat_support.h"
#include "support.h"

using testing_support::percent_text;

namespace {

// ------------------------------------------------------------ gc_percent

struct PercentCase {
  int64_t gc, at;
  const char* text;
};

TEST(GcstatPercent, FourDecimalsOrNa) {
  const PercentCase cases[] = {
      {0, 0, "NA"},
      {0, 9, "0.0000"},
      {9, 0, "100.0000"},
      {1, 2, "33.3333"},
      {2, 1, "66.6667"},
      {1, 7, "12.5000"},
      {1, 1, "50.0000"},
      {2, 3, "40.0000"},
      {1, 159999, "0.0006"},
      {883, 541, "62.0084"},
      {1, 999999, "0.0001"},
      // exact halves at the fifth decimal (x / 32): printf rounds them to even
      {1, 3199, "0.0312"},
      {3, 3197, "0.0938"},
      {5, 3195, "0.1562"},
      {2049, 2047, "50.0244"},  // 50.0244140625
      // counts past 2^31 and 2^53 take the double quotient, not an overflow
      {int64_t(1) << 40, int64_t(3) << 40, "25.0000"},
      {(int64_t(1) << 60) + 1, int64_t(1) << 60, "50.0000"},
  };
  for (const PercentCase& c : cases) {
    EXPECT_EQ(percent_text(c.gc, c.at), c.text) << c.gc << " " << c.at;
  }
}

TEST(GcstatPercent, SameDigitsAsPrintfForEverySmallCount) {
  char expected[64];
  for (int64_t n = 1; n <= 1500; ++n) {
    for (int64_t gc = 0; gc <= n; ++gc) {
      std::snprintf(expected, sizeof expected, "%.4f", 100.0 * double(gc) / double(n));
      ASSERT_EQ(percent_text(gc, n - gc), expected) << gc << "/" << n;
    }
  }
}

// The digits must be printf's for the same double (to_chars and printf both
// round the exact binary value; a hand-written rounding would differ somewhere).
TEST(GcstatPercent, SameDigitsAsPrintfOnRandomCounts) {
  std::mt19937_64 rng(15);
  for (int i = 0; i < 200000; ++i) {
    const int shift = int(rng() % 40);
    const int64_t gc = int64_t(rng() >> (24 + shift)), at = int64_t(rng() >> (24 + shift));
    if (gc + at == 0) continue;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.4f", 100.0 * double(gc) / double(gc + at));
    ASSERT_EQ(percent_text(gc, at), expected) << gc << " " << at;
  }
}

// Integers come out as to_chars writes them, around every digit count.
TEST(GcstatIntegers, SameDigitsAsToChars) {
  std::vector<int64_t> values = {INT64_MIN, INT64_MIN + 1, -10000, -1, INT64_MAX};
  for (int64_t v = 0; v <= 100100; ++v) values.push_back(v);
  for (int64_t p = 100000; p > 0 && p < INT64_MAX / 10; p *= 10)
    for (int64_t d : {-1, 0, 1}) values.push_back(p + d);
  for (int64_t v : values) {
    char ours[gcstat::kIntMax], theirs[gcstat::kIntMax];
    const std::string_view a(ours, size_t(gcstat::write_int(ours, v) - ours));
    const std::string_view b(theirs,
                             size_t(std::to_chars(theirs, theirs + sizeof theirs, v).ptr - theirs));
    ASSERT_EQ(a, b) << v;
  }
}

// The cache gives write_percent's text whatever the order of the pairs, with
// repeats and pairs that share a slot.
TEST(GcstatPercent, CacheGivesTheSameTextAsTheQuotient) {
  gcstat::PercentCache cache;
  std::mt19937_64 rng(3);
  for (int i = 0; i < 300000; ++i) {
    const int64_t gc = int64_t(rng() % 200), at = int64_t(rng() % (i % 3 ? 200 : 5));
    char cached[16], direct[16];
    const std::string_view a(cached, size_t(cache.write(cached, gc, at) - cached));
    const std::string_view b(direct, size_t(gcstat::write_percent(direct, gc, at) - direct));
    ASSERT_EQ(a, b) << gc << " " << at;
  }
}

// ------------------------------------------------------------ rows

TEST(GcstatRows, EachKindOfRow) {
  std::string s;
  gcstat::append_file_row(s, "bins/a.fa", "FASTA", 2, 10, 3, 5);
  gcstat::append_file_row(s, "empty.fa", gcstat::format_name(true, false), 0, 0, 0, 0);
  EXPECT_EQ(s, "bins/a.fa\tFASTA\t2\t10\t3\t5\t37.5000\nempty.fa\t-\t0\t0\t0\t0\tNA\n");
  s.clear();
  gcstat::append_record_row(s, "r.fq", "read/1", 150, 60, 88);
  EXPECT_EQ(s, "r.fq\tread/1\t150\t60\t88\t40.5405\n");
  s.clear();
  gcstat::append_window_row(s, "chr1", 4294967296, 4294967396, 0, 100);
  EXPECT_EQ(s, "chr1\t4294967296\t4294967396\t0.0000\n");
  EXPECT_EQ(gcstat::format_name(false, true), "FASTA");
  EXPECT_EQ(gcstat::format_name(false, false), "FASTQ");
}

TEST(GcstatRows, HistogramHas101RowsFromZeroToHundred) {
  gcstat::Bins bins{}, curve{};
  bins[0] = 7;
  bins[50] = 2.125;
  bins[100] = 1.0 / 3;
  curve[50] = 9.996;
  std::string s;
  gcstat::append_histogram_rows(s, "x.fq", bins, curve);
  std::istringstream lines(s);
  std::string line;
  int row = 0;
  while (std::getline(lines, line)) {
    const std::string expected = row == 0     ? "7.00\t0.00"
                                 : row == 50  ? "2.12\t10.00"
                                 : row == 100 ? "0.33\t0.00"
                                              : "0.00\t0.00";
    EXPECT_EQ(line, "x.fq\t" + std::to_string(row) + "\t" + expected);
    ++row;
  }
  EXPECT_EQ(row, 101);
}

// Record rows arrive whole and in order whether written on their own thread or
// on the caller's, for batches of every size against the number of records;
// the rows of each delivery come from one thread at a time.
TEST(GcstatRecordRows, InOrderOnEitherThread) {
  struct Case {
    bool threaded;
    size_t batch, records;
  };
  const Case cases[] = {{false, 4, 0},   {true, 4, 0},    {true, 1, 1}, {true, 1, 50},
                        {true, 3, 100},  {false, 3, 100}, {true, 7, 7}, {true, 4096, 10},
                        {true, 2, 3000}, {false, 1, 20}};
  for (const Case& c : cases) {
    std::string expected, delivered;
    std::atomic<int> inside{0};
    bool overlapped = false;
    auto deliver = [&](std::string_view text) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      delivered += text;
      inside.fetch_sub(1);
    };
    gcstat::RecordRows rows("f.fq", c.threaded, deliver, c.batch);
    for (size_t i = 0; i < c.records; ++i) {
      std::string name = "r";
      name += std::to_string(i);
      const int64_t gc = int64_t(i % 151), at = int64_t((i * 7) % 151);
      rows.add(name, gc + at + int64_t(i % 3), gc, at);
      gcstat::append_record_row(expected, "f.fq", name, gc + at + int64_t(i % 3), gc, at);
    }
    rows.finish();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(delivered, expected) << c.threaded << " " << c.batch << " " << c.records;
  }
}

}  // namespace

// vandu_gcstat: its pieces in process (options, the numbers in its tables,
// the order of rows across threads, the SVG picture), then the built program
// end to end against vandu_gccount, on hand-checked tables, on its errors and
// on many files with any number of threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "alignments/bam_reads.h"
#include "archive/members.h"
#include "fastq_reference.h"
#include "gcstat/distribution.h"
#include "gcstat/inputs/replayed_input.h"
#include "gcstat/options.h"
#include "gcstat/run/ordered_output.h"
#include "gcstat/writers/format.h"
#include "gcstat/writers/multiqc.h"
#include "gcstat/writers/plot.h"
#include "gcstat/writers/record_rows.h"
#include "gcstat/writers/sink.h"
#include "gcstat/writers/tracks.h"
#include "support.h"

using gcstat::ReplayedInput;
using testing_support::slurp;
using testing_support::TempDir;

namespace {

// prefix, number, suffix (std::string's operator+ on a literal and a
// temporary trips a false -Wrestrict in GCC 12).
std::string numbered(const char* prefix, long number, const char* suffix = "") {
  char text[96];
  std::snprintf(text, sizeof text, "%s%ld%s", prefix, number, suffix);
  return text;
}

std::string percent_text(int64_t gc, int64_t at) {
  std::string s;
  gcstat::append_percent(s, gc, at);
  return s;
}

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

// ------------------------------------------------------------ histogram bins

// How one record is shared out over the whole-percent bins: the interval of
// GC values it stands for, 100 (gc -+ 1/2) / n, clipped to 0 ... 100, by the
// part of it each bin covers.
TEST(GcstatHistogram, ARecordIsSharedOutByTheIntervalItStandsFor) {
  struct SpreadCase {
    int64_t gc, at;
    std::map<int, double> want;  // bins not named get nothing
  };
  std::map<int, double> half;  // 1 of 2: 25 ... 75
  half[25] = half[75] = 0.01;
  for (int p = 26; p <= 74; ++p) half[p] = 0.02;
  const SpreadCase cases[] = {
      {75, 75, {{50, 1.0}}},               // 49.67 ... 50.33: one bin
      {76, 74, {{50, 0.25}, {51, 0.75}}},  // 50.33 ... 51
      {0, 10, {{0, 0.1}, {1, 0.2}, {2, 0.2}, {3, 0.2}, {4, 0.2}, {5, 0.1}}},  // -5 ... 5, clipped
      {10, 0, {{95, 0.1}, {96, 0.2}, {97, 0.2}, {98, 0.2}, {99, 0.2}, {100, 0.1}}},
      {1, 1, half},
      {0, 1, {{0, 0.01}, {50, 0.02}}},  // 0 ... 50: checked below in full
  };
  for (const SpreadCase& c : cases) {
    gcstat::Bins bins{};
    gcstat::spread(c.gc, c.at, 1.0, bins);
    if (c.gc == 0 && c.at == 1) {  // 0 ... 50: bin 0 and 50 half-covered
      EXPECT_NEAR(bins[0], 0.01, 1e-12);
      for (int p = 1; p < 50; ++p) EXPECT_NEAR(bins[size_t(p)], 0.02, 1e-12) << p;
      EXPECT_NEAR(bins[50], 0.01, 1e-12);
      continue;
    }
    for (int p = 0; p <= 100; ++p) {
      const auto it = c.want.find(p);
      EXPECT_NEAR(bins[size_t(p)], it == c.want.end() ? 0.0 : it->second, 1e-12)
          << c.gc << "/" << c.at << " bin " << p;
    }
  }
}

TEST(GcstatHistogram, EveryRecordAddsOneInAll) {
  for (int64_t n = 1; n <= 300; ++n)
    for (int64_t gc = 0; gc <= n; ++gc) {
      gcstat::Bins bins{};
      gcstat::spread(gc, n - gc, 1.0, bins);
      double total = 0;
      for (double b : bins) {
        ASSERT_GE(b, 0.0);
        total += b;
      }
      ASSERT_NEAR(total, 1.0, 1e-12) << gc << "/" << n;
    }
  // Counts far past any read length, where 100 * gc is large.
  gcstat::Bins bins{};
  gcstat::spread(int64_t(1) << 40, (int64_t(1) << 41) + 3, 1.0, bins);
  EXPECT_NEAR(bins[33], 1.0, 1e-9);
}

// Reads of one length whose GC moves in steps of 2/3 of a percent: whole-
// percent rounding hit bins alternately once and twice (a comb). Shared out,
// every bin away from the ends lies within 10 % of its neighbours' mean.
TEST(GcstatHistogram, ReadsOfOneLengthGiveNoComb) {
  gcstat::GcDistribution d;
  for (int64_t gc = 0; gc <= 150; ++gc) d.add(gc, 150 - gc);
  for (int p = 5; p <= 95; ++p) {
    const double around = (d.bins()[size_t(p - 1)] + d.bins()[size_t(p + 1)]) / 2;
    EXPECT_NEAR(d.bins()[size_t(p)], around, 0.1 * around) << p;
  }
}

TEST(GcstatHistogram, DistributionSkipsRecordsWithoutAcgt) {
  gcstat::GcDistribution d;
  d.add(1, 1);  // 50
  d.add(2, 3);  // 40
  d.add(0, 0);  // no A, C, G or T
  d.add(3, 2);  // 60
  EXPECT_EQ(d.counted(), 3);
  double total = 0;
  for (double n : d.bins()) total += n;
  EXPECT_NEAR(total, 3, 1e-12);
  EXPECT_DOUBLE_EQ(d.mean(), 50.0);
  EXPECT_NEAR(d.sd(), 8.16496580927726, 1e-9);  // sqrt(200 / 3), population
}

TEST(GcstatHistogram, MeanAndSdOfUnroundedPercents) {
  gcstat::GcDistribution d;
  d.add(1, 2);  // 33.33...
  d.add(2, 1);  // 66.66...
  EXPECT_NEAR(d.mean(), 50.0, 1e-12);
  EXPECT_NEAR(d.sd(), 50.0 / 3, 1e-12);
  gcstat::GcDistribution empty;
  EXPECT_EQ(empty.counted(), 0);
  EXPECT_EQ(empty.sd(), 0.0);
  EXPECT_EQ(empty.reference().verdict, "");
}

// Reads of 150 bases with binomial GC around `centre`, and a share of them
// from a genome `shift` points richer in GC.
gcstat::GcDistribution sample(double centre, double contaminated, double shift, unsigned seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution from_other(contaminated);
  gcstat::GcDistribution d;
  for (int r = 0; r < 20000; ++r) {
    const double p = (from_other(rng) ? centre + shift : centre) / 100;
    std::binomial_distribution<int64_t> gc(150, p);
    const int64_t g = gc(rng);
    d.add(g, 150 - g);
  }
  return d;
}

// The curve is centred on the mode with the spread measured around it, so a
// contamination shows beside it instead of widening it: a clean sample passes,
// the same with a fifth of its reads 20 points richer in GC does not.
TEST(GcstatHistogram, ReferenceCurveAndVerdict) {
  const gcstat::Reference clean = sample(45, 0, 0, 5).reference();
  EXPECT_NEAR(clean.mode, 45, 1);
  EXPECT_NEAR(clean.spread, 100 * std::sqrt(0.45 * 0.55 / 150), 0.5);  // the binomial's sd
  EXPECT_LT(clean.off_curve, 0.15);
  EXPECT_EQ(clean.verdict, "pass");
  double curve = 0;
  for (double c : clean.curve) curve += c;
  EXPECT_NEAR(curve, 20000, 1);

  const gcstat::Reference mixed = sample(45, 0.2, 20, 5).reference();
  EXPECT_NEAR(mixed.mode, 45, 1);
  EXPECT_GE(mixed.off_curve, 0.15);
  EXPECT_NE(mixed.verdict, "pass");

  const gcstat::Reference two_equal = sample(35, 0.5, 30, 9).reference();
  EXPECT_EQ(two_equal.verdict, "fail");
}

// The curve's centre: the fullest bin (the lowest of equals) averaged with the
// unbroken run of neighbours above 9/10 of it, unless the run reaches an end
// of the scale; its spread divides by the total less one.
TEST(GcstatHistogram, NormalFitCentre) {
  struct Case {
    std::vector<std::pair<int, double>> bins;
    double centre;
  };
  const std::vector<Case> cases = {
      {{{39, 5}, {40, 10}, {41, 9.5}, {42, 9.2}, {43, 9.1}, {44, 3}}, 41.5},
      {{{40, 10}, {41, 9}}, 40},                   // 9 is not above 9/10 of 10
      {{{50, 10}, {51, 10}}, 50.5},                // equals: the first, then the run
      {{{0, 9.5}, {1, 10}, {2, 9.9}, {5, 2}}, 1},  // the run reaches 0
      {{{98, 3}, {99, 9.5}, {100, 10}}, 100},      // and 100
  };
  for (const Case& c : cases) {
    gcstat::Bins bins{};
    double total = 0, squares = 0;
    for (const auto& [p, n] : c.bins) {
      bins[size_t(p)] = n;
      total += n;
    }
    for (const auto& [p, n] : c.bins) squares += n * (p - c.centre) * (p - c.centre);
    const gcstat::NormalFit f = gcstat::fit_normal(bins);
    EXPECT_DOUBLE_EQ(f.centre, c.centre) << c.bins.front().first;
    EXPECT_NEAR(f.spread, std::sqrt(squares / (total - 1)), 1e-12) << c.centre;
    const double peak = total / (f.spread * std::sqrt(2 * M_PI));
    EXPECT_NEAR(
        f.curve[size_t(std::lround(c.centre))],
        peak * std::exp(-std::pow(std::round(c.centre) - c.centre, 2) / 2 / f.spread / f.spread),
        1e-9);
  }
  EXPECT_EQ(gcstat::fit_normal(gcstat::Bins{}).verdict, "");
}

// What the verdict counts of a read: its first counted_length() bases, and
// the percents its G/C count claims, each shared among the counts claiming it.
TEST(GcstatHistogram, ReadsCountedForTheVerdict) {
  for (const auto& [length, counted] :
       std::vector<std::pair<int64_t, int64_t>>{{1, 1},
                                                {100, 100},
                                                {101, 100},
                                                {150, 100},
                                                {999, 900},
                                                {1000, 1000},
                                                {1001, 1000},
                                                {2999, 2000},
                                                {1000000, 1000000}}) {
    EXPECT_EQ(gcstat::counted_length(length), counted) << length;
  }
  struct Case {
    int64_t gc, length;
    std::vector<std::pair<int, double>> bins;  // the rest are 0
  };
  const std::vector<Case> cases = {
      {40, 100, {{40, 0.5}, {41, 0.5}}},
      {0, 100, {{0, 1}, {1, 0.5}}},  // bin 0 has no other claimant
      {100, 100, {{100, 0.5}}},      // 99.5 ... 100: bin 100 alone, shared with 99 G/C
      {1, 3, {}},                    // 16.7 ... 50 %: below
      {5, 0, {}},                    // no bases: not counted
  };
  for (const Case& c : cases) {
    gcstat::ReadGcBins reads;
    reads.add(c.gc, c.length);
    gcstat::Bins want{};
    for (const auto& [p, n] : c.bins) want[size_t(p)] = n;
    if (c.length == 3) {  // 17 and 50 are claimed by two counts each, 18 ... 49 by one
      want[17] = want[50] = 0.5;
      for (int p = 18; p <= 49; ++p) want[size_t(p)] = 1;
    }
    for (int p = 0; p <= 100; ++p)
      EXPECT_DOUBLE_EQ(reads.bins()[size_t(p)], want[size_t(p)])
          << c.gc << "/" << c.length << " " << p;
  }

  // Windows of 100 bases, then the read: its part up to the counted length.
  gcstat::CountedPart part;
  for (const auto& [end, gc] :
       std::vector<std::pair<int64_t, int64_t>>{{100, 7}, {200, 11}, {250, 5}})
    part.window(end, gc);
  EXPECT_EQ(part.read(250, 23), 18);
  EXPECT_EQ(part.read(80, 30), 30);  // a short read: all of it
  int64_t sum = 0;
  for (int64_t end = 100; end <= 2500; end += 100) {
    part.window(end, end / 100);
    if (end <= 2000) sum += end / 100;
  }
  EXPECT_EQ(part.read(2550, 400), sum);
}

// The claim counts, found by bisection, against counting every G/C count's
// claims one by one (over threads for the long reads), for lengths short and
// long: every percent alike.
TEST(GcstatHistogram, ClaimCountsAreThoseOfEveryCount) {
  const auto one_by_one = [](int64_t length) {
    const auto percent = [length](double count) {
      return int(std::floor(count * 100 / double(length) + 0.5));
    };
    const auto claims = [&](int64_t from, int64_t to) {
      std::array<int64_t, 101> c{};
      for (int64_t gc = from; gc < to; ++gc) {
        const int first = percent(std::max(0.0, double(gc) - 0.5));
        const int last = percent(std::min(double(length), double(gc) + 0.5));
        for (int p = first; p <= last; ++p) ++c[size_t(p)];
      }
      return c;
    };
    if (length < 100000) return claims(0, length + 1);
    const int64_t parts = 8;
    std::vector<std::array<int64_t, 101>> found(static_cast<size_t>(parts));
    std::vector<std::thread> threads;
    for (int64_t t = 0; t < parts; ++t)
      threads.emplace_back([&, t] {
        found[size_t(t)] = claims((length + 1) * t / parts, (length + 1) * (t + 1) / parts);
      });
    std::array<int64_t, 101> c{};
    for (int64_t t = 0; t < parts; ++t) {
      threads[size_t(t)].join();
      for (int p = 0; p <= 100; ++p) c[size_t(p)] += found[size_t(t)][size_t(p)];
    }
    return c;
  };
  std::vector<int64_t> lengths;
  for (int64_t length = 1; length <= 2000; ++length) lengths.push_back(length);
  for (const int64_t length : {int64_t(9999), int64_t(1000000), int64_t(1000007), int64_t(33554467),
                               int64_t(50000000), int64_t(2147483659)})
    lengths.push_back(length);
  for (const int64_t length : lengths) {
    const std::array<int64_t, 101> want = one_by_one(length), got = gcstat::claim_counts(length);
    for (int p = 0; p <= 100; ++p) ASSERT_EQ(got[size_t(p)], want[size_t(p)]) << length << " " << p;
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

// ------------------------------------------------------------ options

// A usage error of the program or of `command`: "vandu_gcstat: REASON" (no
// reason: no such line), the usage in lines that fit 80 columns, then where
// the help is.
void expect_usage_error(const std::string& err, const std::string& reason,
                        const std::string& command = "") {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n') << err;
  const std::string program = command.empty() ? "vandu_gcstat" : "vandu_gcstat " + command;
  size_t usage = 0;
  if (!reason.empty()) {
    ASSERT_GE(lines.size(), 3u) << err;
    EXPECT_EQ(lines[0], "vandu_gcstat: " + reason);
    usage = 1;
  }
  ASSERT_GE(lines.size(), usage + 2) << err;
  EXPECT_EQ(lines[usage].rfind("Usage: " + program + " [", 0), 0u) << err;
  for (size_t i = usage + 1; i + 1 < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind("        [", 0), 0u) << err;  // the usage, continued
  EXPECT_EQ(lines.back(), "Try '" + program + " --help'");
  for (size_t i = usage; i < lines.size(); ++i) EXPECT_LE(lines[i].size(), 80u) << lines[i];
}

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  // A run: its settings. A usage error (status 2): the reason its first line
  // gives after "vandu_gcstat: ".
  int status;  // -1: a run
  gcstat::Mode mode;
  int64_t window, step;
  int threads;
  std::string output, plot;
  std::vector<std::string> files;
  const char* reason;  // for status 2
};

using gcstat::Mode;
// clang-format off
const std::vector<OptionCase> kOptionCases = {
    {"one_file", {"a.fa"}, -1, Mode::files, 0, 0, 0, "", "", {"a.fa"}, ""},
    {"many_files_and_stdin", {"a.fa", "-", "b.fq.gz"}, -1, Mode::files, 0, 0, 0, "", "", {"a.fa", "-", "b.fq.gz"}, ""},
    {"records", {"-r", "a.fa"}, -1, Mode::records, 0, 0, 0, "", "", {"a.fa"}, ""},
    {"records_long", {"--records", "a.fa"}, -1, Mode::records, 0, 0, 0, "", "", {"a.fa"}, ""},
    {"window_step_defaults_to_size", {"-w", "100", "a.fa"}, -1, Mode::windows, 100, 100, 0, "", "", {"a.fa"}, ""},
    {"window_and_step", {"--window=1000", "-s", "250", "a.fa"}, -1, Mode::windows, 1000, 250, 0, "", "", {"a.fa"}, ""},
    {"step_wider_than_window", {"-w5", "--step", "7", "a.fa"}, -1, Mode::windows, 5, 7, 0, "", "", {"a.fa"}, ""},
    {"histogram", {"-H", "a.fa"}, -1, Mode::histogram, 0, 0, 0, "", "", {"a.fa"}, ""},
    {"outputs_and_threads", {"-j", "3", "-o", "t.tsv", "--plot", "p.svg", "a.fa", "b.fa"}, -1, Mode::files, 0, 0, 3, "t.tsv", "p.svg", {"a.fa", "b.fa"}, ""},
    {"options_after_files", {"a.fa", "-H", "b.fa", "--threads=2"}, -1, Mode::histogram, 0, 0, 2, "", "", {"a.fa", "b.fa"}, ""},
    {"file_named_like_an_option_after_dashes", {"-r", "--", "-x.fa"}, -1, Mode::records, 0, 0, 0, "", "", {"-x.fa"}, ""},
    {"no_file_reads_standard_input", {}, -1, Mode::files, 0, 0, 0, "", "", {"-"}, ""},
    {"options_but_no_file", {"-r", "-j", "2"}, -1, Mode::records, 0, 0, 2, "", "", {"-"}, ""},
    {"unknown_long_option", {"--gc", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "unknown option '--gc'"},
    {"unknown_short_option", {"-x", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "unknown option '-x'"},
    {"window_zero", {"-w", "0", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a positive number, not '0'"},
    {"window_negative", {"-w", "-5", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a positive number, not '-5'"},
    {"window_not_a_number", {"-w", "1k", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a positive number, not '1k'"},
    {"window_too_large", {"-w", "99999999999999999999", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a number no larger than 9223372036854775807, not '99999999999999999999'"},
    {"window_without_number", {"a.fa", "-w"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a positive number"},
    {"step_zero", {"-w", "10", "-s", "0", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-s needs a positive number, not '0'"},
    {"step_without_window", {"-s", "10", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-s needs -w"},
    {"threads_zero", {"-j", "0", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-j needs a positive number, not '0'"},
    {"threads_past_int", {"-j", "4294967296", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-j needs a number no larger than 2147483647, not '4294967296'"},
    {"threads_without_number", {"a.fa", "-j"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-j needs a positive number"},
    {"records_and_histogram", {"-r", "-H", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-r and -H exclude each other"},
    {"records_and_window", {"-r", "-w", "10", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-r and -w exclude each other"},
    {"window_and_histogram", {"-H", "-w", "10", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w and -H exclude each other"},
    {"window_given_twice", {"-w", "10", "-w", "20", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w is given more than once"},
    {"output_without_file", {"a.fa", "-o"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o needs a file name"},
    {"bigwig_output", {"-w", "10", "-o", "t.bw", "a.fa"}, -1, Mode::windows, 10, 10, 0, "t.bw", "", {"a.fa"}, ""},
    {"bgzf_records", {"-r", "-o", "t.tsv.gz", "a.fa"}, -1, Mode::records, 0, 0, 0, "t.tsv.gz", "", {"a.fa"}, ""},
    {"bigwig_without_window", {"-o", "t.bw", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o t.bw: a bigWig track needs -w"},
    {"bigwig_long_name_with_records", {"-r", "-o", "t.bigWig", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o t.bigWig: a bigWig track needs -w"},
    {"bigwig_window_table", {"-w", "5", "--window-table", "-o", "t.bw", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o t.bw: a bigWig track holds no --window-table rows"},
    {"window_table_without_window", {"--window-table", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--window-table needs -w"},
    {"unknown_option_with_value", {"--bogus=3", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "unknown option '--bogus'"},
    {"unknown_letter_of_a_group", {"-rx", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "unknown option '-x'"},
    {"unknown_option_before_other_faults", {"-r", "-H", "--bogus", "-w"}, 2, Mode::files, 0, 0, 0, "", "", {}, "unknown option '--bogus'"},
    {"value_to_a_flag", {"--records=maybe", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-r takes no value"},
    {"plot_without_file", {"a.fa", "--plot"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--plot needs a file name"},
    {"multiqc_without_folder", {"a.fa", "--multiqc"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--multiqc needs a folder name"},
    {"step_given_twice", {"-w", "9", "-s", "1", "--step=2", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-s is given more than once"},
    // An empty value, inline or given, is no value: never the next argument.
    {"records_out_empty_inline", {"--records-out=", "keep.fq"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--records-out needs a file name"},
    {"files_out_empty_inline", {"--files-out=", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--files-out needs a file name"},
    {"hist_out_empty_inline", {"--hist-out=", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--hist-out needs a file name"},
    {"windows_out_empty_inline", {"-w", "5", "--windows-out=", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--windows-out needs a file name"},
    {"output_empty_inline", {"--output=", "keep.fq"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o needs a file name"},
    {"output_short_empty_inline", {"-o=", "keep.fq"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o needs a file name"},
    {"output_empty_inline_in_a_group", {"-ro=", "keep.fq"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o needs a file name"},
    {"plot_empty_inline", {"--plot=", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--plot needs a file name"},
    {"multiqc_empty_inline", {"--multiqc=", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--multiqc needs a folder name"},
    {"window_empty_inline", {"--window=", "10", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a positive number"},
    {"window_short_empty_inline", {"-w=", "10", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a positive number"},
    {"step_empty_inline", {"-w", "9", "--step=", "3", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-s needs a positive number"},
    {"threads_empty_inline", {"-j=", "2", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-j needs a positive number"},
    {"output_empty", {"-o", "", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o needs a file name"},
    {"plot_empty", {"--plot", "", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--plot needs a file name"},
    {"multiqc_empty", {"--multiqc", "", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--multiqc needs a folder name"},
    {"records_out_empty", {"--records-out", "", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--records-out needs a file name"},
    {"window_empty", {"-w", "", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a positive number"},
    // What is not an empty value stays as it was.
    {"output_dash_is_standard_output", {"-o", "-", "a.fa"}, -1, Mode::files, 0, 0, 0, "-", "", {"a.fa"}, ""},
    {"value_of_a_group_ending_in_equals", {"-or=", "a.fa"}, -1, Mode::files, 0, 0, 0, "r=", "", {"a.fa"}, ""},
    {"flag_with_empty_inline_value", {"--records=", "a.fa"}, -1, Mode::records, 0, 0, 0, "", "", {"a.fa"}, ""},
    {"file_named_like_an_empty_inline_value", {"--", "--plot="}, -1, Mode::files, 0, 0, 0, "", "", {"--plot="}, ""},
};
// clang-format on

class GcstatOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(GcstatOptions, SettingsOrUsageError) {
  const OptionCase& c = GetParam();
  const auto parsed = gcstat::parse_options(c.args);
  if (c.status < 0) {
    const auto* o = std::get_if<gcstat::Options>(&parsed);
    ASSERT_NE(o, nullptr) << std::get<gcstat::Exit>(parsed).err;
    EXPECT_EQ(o->mode, c.mode);
    EXPECT_EQ(o->window, c.window);
    EXPECT_EQ(o->step, c.step);
    EXPECT_EQ(o->threads, c.threads);
    EXPECT_EQ(o->output, c.output);
    EXPECT_EQ(o->plot, c.plot);
    EXPECT_EQ(o->files, c.files);
    EXPECT_FALSE(o->window_table);
    return;
  }
  const auto* e = std::get_if<gcstat::Exit>(&parsed);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status, c.status);
  EXPECT_EQ(e->out, "");
  expect_usage_error(e->err, c.reason);
}

INSTANTIATE_TEST_SUITE_P(Cases, GcstatOptions, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GcstatOptionsOutput, WindowTableAndWhatTheOutputNameAsksFor) {
  const auto parsed = gcstat::parse_options({"-w", "8", "-s", "3", "--window-table", "a.fa"});
  const auto* o = std::get_if<gcstat::Options>(&parsed);
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(o->window_table);
  EXPECT_EQ(o->window, 8);
  EXPECT_EQ(o->step, 3);
  struct KindCase {
    const char* path;
    gcstat::OutputKind kind;
  };
  using gcstat::OutputKind;
  const KindCase cases[] = {
      {"t.tsv", OutputKind::text},         {"t.tsv.gz", OutputKind::bgzf},
      {"g.bedgraph.gz", OutputKind::bgzf}, {"g.bw", OutputKind::bigwig},
      {"g.bigWig", OutputKind::bigwig},    {"g.bigwig", OutputKind::bigwig},
      {"g.bw.tsv", OutputKind::text},      {"gz", OutputKind::text},
      {".bw", OutputKind::text},           {"dir.gz/t.tsv", OutputKind::text},
      {"t.GZ", OutputKind::text},          {"", OutputKind::text},
  };
  for (const KindCase& c : cases) EXPECT_EQ(gcstat::output_kind(c.path), c.kind) << c.path;
}

TEST(GcstatOptionsHelp, HelpAndVersionOnStandardOutput) {
  for (const char* flag : {"-h", "--help"}) {
    const auto parsed = gcstat::parse_options({flag});
    const auto* e = std::get_if<gcstat::Exit>(&parsed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, 0);
    EXPECT_EQ(e->err, "");
    for (const char* option : {"--records", "--window", "--step", "--histogram", "--plot",
                               "--multiqc", "--output", "--threads", "--version"}) {
      EXPECT_NE(e->out.find(option), std::string::npos) << flag << " lacks " << option;
    }
    // What GC percent and NA mean, and the README's three examples.
    for (const char* text :
         {"100 x (G+C) / (A+C+G+T)", "N and every other\nletter count in neither",
          "NA: no A, C, G or T", "vandu_gcstat -j 4 bins/*.fa > bins_gc.tsv",
          "vandu_gcstat -H --plot run42_gc.svg run42_R1.fastq.gz run42_R2.fastq.gz",
          "vandu_gcstat -w 1000 -s 500 genome.fa.gz > genome_gc.bedGraph"}) {
      EXPECT_NE(e->out.find(text), std::string::npos) << flag << " lacks " << text;
    }
  }
  for (const char* flag : {"-V", "--version"}) {
    const auto parsed = gcstat::parse_options({flag, "a.fa"});
    const auto* e = std::get_if<gcstat::Exit>(&parsed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, 0);
    EXPECT_EQ(e->out.rfind("vandu_gcstat ", 0), 0u) << e->out;
    EXPECT_EQ(e->err, "");
  }
}

// With no FILE: standard input when it can be read (a pipe, a file), the
// usage when not (a terminal, a device); the faults of what is given come
// first, and "-" or a FILE given is read whatever standard input is.
TEST(GcstatOptionsNoFile, StandardInputWhenItCanBeRead) {
  struct Case {
    std::vector<std::string> args;
    bool readable;
    std::vector<std::string> files;  // empty: a usage error
    const char* reason;              // its first line after "vandu_gcstat: "; "": none
  };
  const Case cases[] = {
      {{}, true, {"-"}, ""},
      {{"-H", "-o", "t.tsv"}, true, {"-"}, ""},
      {{}, false, {}, ""},
      {{"-r", "-j", "2"}, false, {}, ""},
      {{"-o", "keep.fq"}, false, {}, ""},
      {{"-"}, false, {"-"}, ""},
      {{"a.fa"}, false, {"a.fa"}, ""},
      {{"-w", "0"}, false, {}, "-w needs a positive number, not '0'"},
      {{"--records-out="}, false, {}, "--records-out needs a file name"},
      {{"--bogus"}, false, {}, "unknown option '--bogus'"},
      {{"--bogus"}, true, {}, "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    const auto parsed = gcstat::parse_options(c.args, c.readable);
    const auto* e = std::get_if<gcstat::Exit>(&parsed);
    if (!c.files.empty()) {
      ASSERT_EQ(e, nullptr) << e->err;
      EXPECT_EQ(std::get<gcstat::Options>(parsed).files, c.files);
      continue;
    }
    ASSERT_NE(e, nullptr) << c.readable;
    EXPECT_EQ(e->status, 2);
    EXPECT_EQ(e->out, "");
    expect_usage_error(e->err, c.reason);
  }
  const auto help = gcstat::parse_options({"--help"}, false);
  ASSERT_TRUE(std::holds_alternative<gcstat::Exit>(help));
  EXPECT_EQ(std::get<gcstat::Exit>(help).status, 0);
}

// ------------------------------------------------------------ ordered output

// A sink over a file in `dir`, read back once closed.
struct FileSink {
  explicit FileSink(const TempDir& dir, const std::string& name)
      : path(dir.path() + "/" + name),
        sink(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), name, true) {}
  std::string text() {
    sink.close();
    return slurp(path);
  }
  std::string path;
  gcstat::Sink sink;
};

TEST(GcstatOrder, FilesFinishedOutOfOrderAreWrittenInOrder) {
  TempDir dir;
  FileSink rows(dir, "rows"), messages(dir, "messages");
  {
    gcstat::OrderedOutput out(rows.sink, messages.sink, 3);
    out.append(2, "c1\n");
    out.message(2, "m2\n");
    out.finish(2);
    out.append(1, "b1\n");
    out.append(0, "a1\n");  // the head: straight through
    out.append(1, "b2\n");
    out.message(0, "m0\n");
    out.finish(0);  // writes b1 b2; 1 becomes the head
    out.append(1, "b3\n");
    out.message(1, "m1\n");
    out.finish(1);  // then 2, already finished
    EXPECT_EQ(out.buffered(), 0u);
  }
  EXPECT_EQ(rows.text(), "a1\nb1\nb2\nb3\nc1\n");
  EXPECT_EQ(messages.text(), "m0\nm1\nm2\n");
}

// Many threads, files in any order of completion, a memory budget of a few
// rows: the text past the budget goes through the temporary file and still
// comes out in order, and memory never holds more than the budget.
TEST(GcstatOrder, ThreadsAndSpillKeepTheOrderAndTheBudget) {
  constexpr size_t kFiles = 300, kBudget = 256;
  auto row = [](size_t file, int k) {
    return numbered("f", long(file), "\tr") + numbered("", k, "\n");
  };
  auto rows_of = [](size_t file) { return int(file * 7 % 23); };
  std::string expected, expected_messages;
  for (size_t f = 0; f < kFiles; ++f) {
    for (int k = 0; k < rows_of(f); ++k) expected += row(f, k);
    if (f % 5 == 0) expected_messages += numbered("m", long(f), "\n");
  }
  TempDir dir;
  FileSink rows(dir, "rows"), messages(dir, "messages");
  {
    gcstat::OrderedOutput out(rows.sink, messages.sink, kFiles, kBudget);
    std::atomic<size_t> next{0};
    auto work = [&](unsigned seed) {
      std::mt19937 rng(seed);
      for (size_t f; (f = next.fetch_add(1)) < kFiles;) {
        for (int k = 0; k < rows_of(f); ++k) {
          out.append(f, row(f, k));
          if (rng() % 8 == 0) std::this_thread::yield();
        }
        if (f % 5 == 0) out.message(f, numbered("m", long(f), "\n"));
        out.finish(f);
      }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) threads.emplace_back(work, t);
    for (auto& t : threads) t.join();
    EXPECT_LE(out.peak_buffered(), kBudget);
    EXPECT_EQ(out.buffered(), 0u);
  }
  EXPECT_EQ(rows.text(), expected);
  EXPECT_EQ(messages.text(), expected_messages);
}

TEST(GcstatOrder, TextPastTheBudgetGoesToTheTemporaryFile) {
  TempDir dir;
  FileSink rows(dir, "rows"), messages(dir, "messages");
  gcstat::OrderedOutput out(rows.sink, messages.sink, 2, 10);
  out.append(1, "0123456789");  // fits exactly
  EXPECT_FALSE(out.spilled());
  out.append(1, "abc");  // past the budget: what was kept and this go out together
  EXPECT_TRUE(out.spilled());
  EXPECT_EQ(out.buffered(), 0u);
  out.append(1, "de");
  EXPECT_EQ(out.buffered(), 2u);
  out.finish(1);
  out.finish(0);
  EXPECT_EQ(rows.text(), "0123456789abcde");
}

// ------------------------------------------------------------ SVG

std::string run_svg_check(const TempDir& dir, const std::string& svg) {
  const std::string path = dir.write("plot.svg", svg);
  const std::string cmd = "python3 " + testing_support::data_path("../svg_series.py") + " " + path +
                          " > " + dir.path() + "/check 2>&1";
  const int status = std::system(cmd.c_str());
  return slurp(dir.path() + "/check") +
         (status == 0 ? "" : "(status " + std::to_string(status) + ")");
}

// The legend names each file as MultiQC names its sample; its tooltip gives
// the whole path.
TEST(GcstatPlot, WellFormedSvgWithOneSeriesPerFile) {
  std::vector<gcstat::PlotSeries> series(5);
  series[0].file = "bins/a.fa";
  series[0].distribution.add(1, 1);
  series[0].distribution.add(2, 3);
  series[0].distribution.add(3, 2);
  series[1].file = "R&D <\"reads\">.fq";  // markup in a name
  series[1].distribution.add(1, 1);       // one record: no spread, no curve
  series[2].file = std::string("bad\x01utf8\xff.fa");
  series[3].file = "cut.fq.gz";
  series[3].distribution.add(1, 3);
  series[3].failure = "truncated gzip data";
  series[4].file = "runs/b.tar.xz:g/S7.fa.gz";
  series[4].member_at = 14;
  series[4].failure = "truncated xz data";
  TempDir dir;
  EXPECT_EQ(run_svg_check(dir, gcstat::render_svg(series)),
            "root {http://www.w3.org/2000/svg}svg\n"
            "title GC content of the records, per file\n"
            // records of 2 and 5 bases stand for wide intervals: far from a curve
            "series\tbins/a.fa\t101\t101\ta: 3 records, mean 50.00 %, mode 31 %, "
            "off-curve 29.29 %, warn\tbins/a.fa: 3 records, mean 50.00 %, mode 31 %, "
            "off-curve 29.29 %, warn\n"
            // the whole record at the fullest bin, against its share over 25 ... 75 %
            "series\tR&D <\"reads\">.fq\t101\t101\tR&D <\"reads\">: 1 records, mean 50.00 %, "
            "mode 26 %, off-curve 100.00 %, fail\tR&D <\"reads\">.fq: 1 records, mean 50.00 %, "
            "mode 26 %, off-curve 100.00 %, fail\n"
            "series\tbad\xEF\xBF\xBDutf8\xEF\xBF\xBD.fa\t0\t0\tbad\xEF\xBF\xBDutf8\xEF\xBF\xBD: "
            "no record with A, C, G or T\tbad\xEF\xBF\xBDutf8\xEF\xBF\xBD.fa: "
            "no record with A, C, G or T\n"
            "series\tcut.fq.gz\t0\t0\tcut: not read to its end (truncated gzip data)\t"
            "cut.fq.gz: not read to its end (truncated gzip data)\n"
            "series\truns/b.tar.xz:g/S7.fa.gz\t0\t0\tb.tar:S7: not read to its end (truncated xz "
            "data)\truns/b.tar.xz:g/S7.fa.gz: not read to its end (truncated xz data)\n");
}

TEST(GcstatPlot, SharesArePlottedAgainstTheYAxis) {
  // One file with 3 of 4 reads of 150 bases at 40 % and 1 at 60 %: the
  // line's highest point is the 75 % share, at x = 40 %, and lies inside the
  // plot area.
  std::vector<gcstat::PlotSeries> series(1);
  series[0].file = "f.fa";
  for (int i = 0; i < 3; ++i) series[0].distribution.add(60, 90);
  series[0].distribution.add(90, 60);
  const std::string svg = gcstat::render_svg(series);
  const size_t at = svg.find("class=\"share\"");
  ASSERT_NE(at, std::string::npos);
  const size_t start = svg.find("points=\"", at) + 8;
  std::istringstream points(svg.substr(start, svg.find('"', start) - start));
  std::vector<std::pair<double, double>> xy;
  for (std::string p; points >> p;) {
    xy.emplace_back(std::stod(p.substr(0, p.find(','))), std::stod(p.substr(p.find(',') + 1)));
  }
  ASSERT_EQ(xy.size(), 101u);
  size_t top = 0;
  for (size_t i = 0; i < xy.size(); ++i)
    if (xy[i].second < xy[top].second) top = i;
  EXPECT_EQ(top, 40u);
  // The x positions are evenly spaced and increasing; the zero shares lie on one line.
  EXPECT_NEAR(xy[100].first - xy[0].first, 100 * (xy[1].first - xy[0].first), 1e-6);
  EXPECT_EQ(xy[0].second, xy[99].second);
  EXPECT_LT(xy[60].second, xy[0].second);
  EXPECT_GT(xy[60].second, xy[40].second);
}

// The width and height of a PNG, from its header.
std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  return {be32(16), be32(20)};
}

// Every kind of picture, drawn by a real SVG renderer: lines for a few files
// (of records or of windows), a heat map for many, its rows in argument order
// and its size bounded at 100 and at 1,000 files.
TEST(GcstatPlot, EveryKindRendersInABoundedPicture) {
  if (std::system("command -v rsvg-convert > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "rsvg-convert is not installed (scripts/setup.sh installs it)";
  struct Kind {
    size_t files;
    gcstat::PlotOf of;
    const char* title;
  };
  const Kind kinds[] = {
      {3, gcstat::PlotOf::records, "GC content of the records, per file"},
      {10, gcstat::PlotOf::windows, "GC content of the windows, per file"},
      {11, gcstat::PlotOf::records, "GC content of the records, per file"},
      {100, gcstat::PlotOf::records, "GC content of the records, per file"},
      {1000, gcstat::PlotOf::windows, "GC content of the windows, per file"},
  };
  std::mt19937 rng(3);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.files);
    std::vector<gcstat::PlotSeries> series(k.files);
    for (size_t f = 0; f < k.files; ++f) {
      series[f].file = "sample_" + std::to_string(f) + ".fq.gz";
      std::binomial_distribution<int64_t> gc(150, 0.3 + 0.4 * double(f) / double(k.files));
      for (int r = 0; r < 200; ++r) {
        const int64_t g = gc(rng);
        series[f].distribution.add(g, 150 - g);
      }
    }
    series[1].failure = "truncated gzip data";
    TempDir dir;
    const std::string svg = gcstat::render_svg(series, k.of);
    const std::string report = run_svg_check(dir, svg);
    std::istringstream lines(report);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "root {http://www.w3.org/2000/svg}svg");
    std::getline(lines, line);
    EXPECT_EQ(line, std::string("title ") + k.title);
    size_t i = 0, labels = 0;
    while (std::getline(lines, line)) {
      std::vector<std::string> fields;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
      ASSERT_GE(fields.size(), 4u) << line;
      EXPECT_EQ(fields[0], k.files <= gcstat::kMostLines ? "series" : "row") << line;
      EXPECT_EQ(fields[1], series[i].file) << line;  // in argument order
      if (fields[0] == "row") {
        if (i == 1)
          EXPECT_EQ(fields[2], "0") << "an unread file has no cells";
        else
          EXPECT_GT(std::stoi(fields[2]), 0) << line;
        labels += fields[3] != "-";
      }
      ++i;
    }
    EXPECT_EQ(i, k.files);
    if (k.files > gcstat::kMostLines) {
      EXPECT_GE(labels, std::min<size_t>(k.files, 40));  // named rows down the whole map
      EXPECT_LE(labels, 80u);                            // never overlapping
    }
    const std::string path = dir.write("p.svg", svg);
    ASSERT_EQ(std::system(("rsvg-convert -o " + dir.path() + "/p.png " + path).c_str()), 0);
    const auto [width, height] = png_size(slurp(dir.path() + "/p.png"));
    EXPECT_GT(width, 0u);
    EXPECT_LE(width, 1000u);
    EXPECT_LE(height, 1000u);
  }
}

// The heat map of a batch of genomes whose names share a long head (an
// archive's path, a directory, an accession's prefix): every label shown
// names its own genome.
TEST(GcstatPlot, HeatMapLabelsNameEachGenomeOfABatch) {
  std::vector<gcstat::PlotSeries> series(300);
  const std::string archive = "/data/assemblies/refseq/batch_0042.tar.xz";
  for (size_t f = 0; f < series.size(); ++f) {
    char member[96];
    std::snprintf(member, sizeof member, "genomes/GCF_%09zu.1_ASM%zuv1_genomic.fna.gz",
                  1405 + 7919 * f, 37 * f);
    series[f].file = archive + ":" + member;
    series[f].member_at = archive.size() + 1;
    series[f].distribution.add(int64_t(40 + f % 20), 60);
  }
  TempDir dir;
  std::istringstream lines(run_svg_check(dir, gcstat::render_svg(series)));
  std::set<std::string> labels;
  size_t rows = 0;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (fields.empty() || fields[0] != "row") continue;
    ASSERT_EQ(fields.size(), 4u) << line;
    EXPECT_EQ(fields[1], series[rows++].file);
    if (fields[3] == "-") continue;
    // GCF_000001405.1_ASM0v1_genomic: the member's name without extensions
    EXPECT_NE(fields[1].find(":genomes/" + fields[3] + ".fna.gz"), std::string::npos) << line;
    EXPECT_TRUE(labels.insert(fields[3]).second) << "two rows labelled " << fields[3];
  }
  EXPECT_EQ(rows, series.size());
  EXPECT_GE(labels.size(), 40u);
}

TEST(GcstatMultiqc, SampleNamesAsQcReportsGiveThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"runs/A_R1.fastq.gz", "A_R1"},
      {"x.fa", "x"},
      {"/d/x.FQ.GZ", "x"},
      {"a.b.fasta.bgz", "a.b"},
      {"reads.fq.zst", "reads"},
      {"genome.fna", "genome"},
      {"plain", "plain"},
      {"notes.txt.gz", "notes.txt"},
      {".fa", ".fa"},
      {"-", "stdin"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(gcstat::sample_name(path), name) << path;
}

struct EscapeCase {
  std::string in, out;
};

TEST(GcstatPlot, NamesAreEscapedForXml) {
  const EscapeCase cases[] = {
      {"plain.fa", "plain.fa"},
      {"a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d&apos;"},
      {"caf\xC3\xA9.fa", "caf\xC3\xA9.fa"},                      // UTF-8 kept
      {"\xF0\x9F\xA7\xAC", "\xF0\x9F\xA7\xAC"},                  // four bytes kept
      {"tab\there", "tab\xEF\xBF\xBDhere"},                      // controls replaced
      {"\xff", "\xEF\xBF\xBD"},                                  // not UTF-8
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
      {"\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+FFFF is no XML character
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(gcstat::xml_escape(c.in), c.out) << c.in;
}

// ------------------------------------------------------------ end to end

using testing_support::data_path;
using testing_support::Output;
using testing_support::run_tool;

// Runs the built vandu_gcstat with `args` in `cwd`; standard input is /dev/null
// or a pipe fed with `input`.
Output run_gcstat(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string* input = nullptr) {
  std::vector<std::string> argv = {"vandu_gcstat"};
  argv.insert(argv.end(), args.begin(), args.end());
  testing_support::RunOptions options;
  options.cwd = cwd;
  options.input = input;
  return testing_support::run_program(VANDU_GCSTAT_BIN, argv, options);
}

std::vector<std::vector<std::string>> table(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

// What vandu_gccount says of a file: its two counts, and whether the reader
// printed anything besides the report.
struct Report {
  int64_t gc = -1, acgt = -1;
  bool messages = false;
};

Report gccount(const std::string& path, const std::string& cwd) {
  const Output o = run_tool({"vandu_gccount", path}, cwd);
  Report r;
  const size_t last = o.out.rfind("GC content: ");
  if (o.status != 0 || last == std::string::npos) return r;
  std::sscanf(o.out.c_str() + last, "GC content: %" SCNd64 " %" SCNd64, &r.gc, &r.acgt);
  r.messages = last != 0 || !o.err.empty();
  return r;
}

std::string no_records(const std::string& file) {
  return "vandu_gcstat: " + file + ": warning: no records\n";
}

// What vandu_gcstat must say of one file's text. FASTA (and an empty text) is
// decoded as vandu_gccount decodes it; other text is read as FASTQ is
// written, which fails a malformed record and refuses text that begins no
// record.
struct Verdict {
  std::optional<fastq_reference::Reading> fastq;  // FASTQ text
  std::string failure;                            // the file's one message when it fails
};

Verdict verdict_of(const std::string& text) {
  Verdict v;
  if (text.empty() || text[0] == '>') return v;
  v.fastq = fastq_reference::read(text);
  if (!v.fastq->fastq)
    v.failure = "not FASTA or FASTQ";
  else
    v.failure = v.fastq->fault;
  return v;
}

// For each file: a file that fails says why in one line, status 1, and its
// record rows before the fault stand; for the others, the file row's gc and
// gc + at are vandu_gccount's two counts where vandu_gccount read the text
// without a message (and FASTA text always), FASTQ records are those of the
// text as written; the record rows add up to the file row; the gc_percent
// columns follow from the counts; a file of no records is warned of.
void expect_agreement(const std::vector<std::string>& all_files, const std::string& cwd) {
  std::vector<std::string> files;
  for (const std::string& f : all_files) {
    const std::string text = slurp(cwd + "/" + f);
    const Verdict v = verdict_of(text);
    if (v.failure.empty()) {
      files.push_back(f);
      continue;
    }
    const Output alone = run_gcstat({f}, cwd);
    EXPECT_EQ(alone.status, 1) << f;
    EXPECT_EQ(alone.err, "vandu_gcstat: " + f + ": " + v.failure + "\n") << f;
    EXPECT_EQ(alone.out, gcstat::kFilesHeader) << f;
    const Output by_record = run_gcstat({"-r", f}, cwd);
    std::string rows(gcstat::kRecordsHeader);
    for (const fastq_reference::Record& r : v.fastq->records)
      rows += f + "\t" + r.name + "\t" + std::to_string(r.length) + "\t" + std::to_string(r.gc) +
              "\t" + std::to_string(r.at) + "\t" + percent_text(r.gc, r.at) + "\n";
    EXPECT_EQ(by_record.out, rows) << f;
  }
  std::vector<std::string> args = files;
  const Output by_file = run_gcstat(args, cwd);
  args.insert(args.begin(), "-r");
  const Output by_record = run_gcstat(args, cwd);
  ASSERT_EQ(by_file.status, 0) << by_file.err;
  ASSERT_EQ(by_record.status, 0) << by_record.err;
  EXPECT_EQ(by_file.err, by_record.err);
  const auto rows = table(by_file.out), records = table(by_record.out);
  ASSERT_EQ(rows.size(), files.size() + 1);
  EXPECT_EQ(by_file.out.substr(0, gcstat::kFilesHeader.size()), gcstat::kFilesHeader);
  EXPECT_EQ(by_record.out.substr(0, gcstat::kRecordsHeader.size()), gcstat::kRecordsHeader);
  std::string expected_err;
  size_t next_record = 1;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& row = rows[i + 1];
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[0], files[i]);
    const int64_t n = std::stoll(row[2]), bases = std::stoll(row[3]), gc = std::stoll(row[4]),
                  at = std::stoll(row[5]);
    const std::string text = slurp(cwd + "/" + files[i]);
    const Verdict v = verdict_of(text);
    const Report report = gccount(files[i], cwd);
    if (!v.fastq || !report.messages) {
      EXPECT_EQ(gc, report.gc) << files[i];
      EXPECT_EQ(gc + at, report.acgt) << files[i];
    }
    EXPECT_EQ(row[6], percent_text(gc, at)) << files[i];
    EXPECT_EQ(row[1], text.empty() ? "-" : text[0] == '>' ? "FASTA" : "FASTQ") << files[i];
    if (n == 0) expected_err += no_records(files[i]);
    std::vector<fastq_reference::Record> listed;
    int64_t sum_length = 0, sum_gc = 0, sum_at = 0;
    for (; next_record < records.size() && records[next_record][0] == files[i]; ++next_record) {
      const auto& r = records[next_record];
      ASSERT_EQ(r.size(), 6u);
      listed.push_back({r[1], std::stoll(r[2]), std::stoll(r[3]), std::stoll(r[4])});
      sum_length += std::stoll(r[2]);
      sum_gc += std::stoll(r[3]);
      sum_at += std::stoll(r[4]);
      EXPECT_EQ(r[5], percent_text(std::stoll(r[3]), std::stoll(r[4])));
      EXPECT_LE(std::stoll(r[3]) + std::stoll(r[4]), std::stoll(r[2]));
    }
    EXPECT_EQ(int64_t(listed.size()), n) << files[i];
    if (v.fastq) {
      EXPECT_TRUE(listed == v.fastq->records) << files[i];
      EXPECT_EQ(bases, v.fastq->bases) << files[i];
    }
    // The file's bases are vandu_gccount's: the CRs of CR LF line ends among
    // the bases count there, not in the record lengths.
    size_t crlf = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1))
      ++crlf;
    EXPECT_LE(sum_length, bases) << files[i];
    EXPECT_LE(bases - sum_length, int64_t(crlf)) << files[i];
    if (crlf == 0) {
      EXPECT_EQ(sum_length, bases) << files[i];
    }
    EXPECT_EQ(sum_gc, gc) << files[i];
    EXPECT_EQ(sum_at, at) << files[i];
  }
  EXPECT_EQ(next_record, records.size());
  EXPECT_EQ(by_file.err, expected_err);
}

TEST(GcstatAgainstGccount, EveryFixture) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(data_path(""))) {
    if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 10u);
  expect_agreement(files, data_path(""));
}

// Texts made of the pieces that decide the reader's choices: both markers,
// headers with comments, base lines in both cases with N, IUPAC letters and
// carriage returns, '+' lines, quality lines of every length, empty lines,
// and texts that end in any of them.
std::string random_text(std::mt19937& rng) {
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  auto bases = [&](int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s += "ACGTacgtNnRYWSKM"[pick(i % 5 ? 8 : 16)];
    return s;
  };
  const bool fastq = pick(2) == 0;
  std::string text;
  const int records = pick(12);
  for (int r = 0; r < records; ++r) {
    const int length = pick(6) == 0 ? pick(400) : pick(40);
    const std::string seq = bases(length);
    if (fastq && pick(8) != 0) {
      const int quals = pick(6) == 0 ? length + pick(3) - 1 : length;
      text += "@r" + std::to_string(r) + (pick(3) ? "" : " c=1") + "\n" + seq + "\n+\n" +
              std::string(size_t(std::max(0, quals)), "I#5+@"[pick(5)]) + "\n";
    } else {
      text += std::string(1, pick(10) == 0 ? '@' : '>') + "s" + std::to_string(r) + "\n";
      for (size_t at = 0; at < seq.size(); at += 60)
        text += seq.substr(at, 60) + (pick(10) == 0 ? "\r\n" : "\n");
      if (pick(12) == 0) text += "\n";
    }
  }
  if (pick(6) == 0 && !text.empty()) text.resize(size_t(pick(int(text.size()))));
  if (pick(15) == 0) text = bases(20) + "\n" + text;  // no marker first
  return text;
}

TEST(GcstatAgainstGccount, RandomTexts) {
  TempDir dir;
  std::mt19937 rng(2024);
  std::vector<std::string> files;
  std::map<std::string, std::string> texts;
  for (int i = 0; i < 80; ++i) {
    const std::string text = random_text(rng);
    std::string name = numbered("t", i, !text.empty() && text[0] == '@' ? ".fq" : ".fa");
    if (i % 8 == 7) {
      name += ".gz";
      dir.write(name, testing_support::gzip(text));
      texts[name] = text;
    } else {
      dir.write(name, text);
    }
    files.push_back(name);
  }
  // The format check reads the plain text; compressed files are checked on
  // their counts alone.
  std::vector<std::string> plain, compressed;
  for (const std::string& f : files) (f.ends_with(".gz") ? compressed : plain).push_back(f);
  expect_agreement(plain, dir.path());
  for (const std::string& f : compressed) {
    const Output o = run_gcstat({f}, dir.path());
    const std::string text = texts[f];
    const Verdict v = verdict_of(text);
    if (!v.failure.empty()) {
      EXPECT_EQ(o.status, 1) << f;
      EXPECT_EQ(o.err, "vandu_gcstat: " + f + ": " + v.failure + "\n") << f;
      continue;
    }
    const auto rows = table(o.out);
    ASSERT_EQ(rows.size(), 2u) << f;
    const Report report = gccount(f, dir.path());
    if (!v.fastq || !report.messages) {
      EXPECT_EQ(std::stoll(rows[1][4]), report.gc) << f;
      EXPECT_EQ(std::stoll(rows[1][4]) + std::stoll(rows[1][5]), report.acgt) << f;
    }
    EXPECT_EQ(rows[1][2], v.fastq ? std::to_string(v.fastq->records.size()) : rows[1][2]) << f;
    EXPECT_EQ(o.err, rows[1][2] == "0" ? no_records(f) : "") << f;
  }
}

// ------------------------------------------------------------ windows, histogram

struct RunCase {
  const char* name;
  std::vector<std::string> args;  // run in a folder holding the files below
  std::string out;
  std::string err;
  int status;
};

const char* const kWindowText =
    ">r1 first record\nAAACG\nGGTNN\n>r2\nggcat\n>r3\nNNNN\n";  // r1: AAACGGGTNN, r3: no A/C/G/T
const char* const kWindowFastq = "@q\nACGTTT\n+\nIIIIII\n";

// clang-format off
const std::vector<RunCase> kWindowCases = {
    {"windows_of_four", {"-w", "4", "w.fa"},
     "r1\t0\t4\t25.0000\nr1\t4\t8\t75.0000\n"  // AAAC, GGGT; NN left out
     "r2\t0\t4\t75.0000\nr2\t4\t5\t0.0000\n", "", 0},
    // Windows [0,3) [2,5) [4,7) [6,9) [8,10) show on [0,2) [2,4) [4,6) [6,8),
    // [8,10) left out (NN); r2's [4,5) ends at the record's end.
    {"step_shorter_than_window", {"-w", "3", "-s", "2", "w.fa"},
     "r1\t0\t2\t0.0000\nr1\t2\t4\t66.6667\nr1\t4\t6\t100.0000\nr1\t6\t8\t50.0000\n"
     "r2\t0\t2\t100.0000\nr2\t2\t4\t33.3333\nr2\t4\t5\t0.0000\n", "", 0},
    {"step_longer_than_window", {"--window", "5", "--step", "7", "w.fa"},
     "r1\t0\t5\t40.0000\nr1\t7\t10\t0.0000\nr2\t0\t5\t60.0000\n", "", 0},
    {"window_longer_than_records", {"-w", "100", "w.fa"},
     "r1\t0\t10\t50.0000\nr2\t0\t5\t60.0000\n", "", 0},
    {"fastq_and_two_files_in_order", {"-w", "4", "q.fq", "w.fa"},
     "q\t0\t4\t50.0000\nq\t4\t6\t0.0000\n"
     "r1\t0\t4\t25.0000\nr1\t4\t8\t75.0000\nr2\t0\t4\t75.0000\nr2\t4\t5\t0.0000\n", "", 0},
    // The stretch each window shows on, on ten = GGGGAAAACC. s < w: windows
    // at 0 2 4 6 8, d = 1, stretches [0,3) [3,5) [5,7) [7,9) [9,10).
    {"stretches_step_below_window", {"-w", "4", "-s", "2", "s.fa"},
     "ten\t0\t3\t100.0000\nten\t3\t5\t50.0000\nten\t5\t7\t0.0000\nten\t7\t9\t50.0000\n"
     "ten\t9\t10\t100.0000\n", "", 0},
    // s = w: the windows themselves.
    {"stretches_step_equal_to_window", {"-w", "3", "-s", "3", "s.fa"},
     "ten\t0\t3\t100.0000\nten\t3\t6\t33.3333\nten\t6\t9\t33.3333\nten\t9\t10\t100.0000\n", "", 0},
    // s > w: the windows, with gaps between.
    {"stretches_step_above_window", {"-w", "2", "-s", "3", "s.fa"},
     "ten\t0\t2\t100.0000\nten\t3\t5\t50.0000\nten\t6\t8\t0.0000\nten\t9\t10\t100.0000\n", "", 0},
    // A record shorter than the window: d = 7, the window at 5 would show on
    // [12,15), past the end; the first stretch covers the record.
    {"stretches_record_shorter_than_window", {"-w", "20", "-s", "5", "s.fa"},
     "ten\t0\t10\t60.0000\n", "", 0},
    // d = 2: stretches [0,4) [4,6) [6,8) [8,10); the window at 8 would show
    // on [10,12) and is left out, the one at 6 ends at the record's end.
    {"stretches_last_cut_and_one_past_the_end", {"-w", "6", "-s", "2", "s.fa"},
     "ten\t0\t4\t66.6667\nten\t4\t6\t33.3333\nten\t6\t8\t33.3333\nten\t8\t10\t50.0000\n", "", 0},
    // mid = GGNNNNNNAN: the windows at 2 and 4 hold no A/C/G/T, their
    // stretches [3,5) [5,7) are absent; end = GGAANNNNNN: those at 4, 6, 8.
    {"stretches_without_acgt_in_the_middle_and_at_the_end", {"-w", "4", "-s", "2", "m.fa", "e.fa"},
     "mid\t0\t3\t100.0000\nmid\t7\t9\t0.0000\nmid\t9\t10\t0.0000\n"
     "end\t0\t3\t50.0000\nend\t3\t5\t0.0000\n", "", 0},
    // --window-table: every window as scanned, overlapping, with those that
    // hold no A/C/G/T (NA); other = N and any byte but G/C/A/T.
    {"window_table_every_window", {"-w", "4", "-s", "3", "--window-table", "w.fa", "q.fq"},
     "file\tname\tstart\tend\tgc\tat\tother\tgc_percent\n"
     "w.fa\tr1\t0\t4\t1\t3\t0\t25.0000\nw.fa\tr1\t3\t7\t4\t0\t0\t100.0000\n"
     "w.fa\tr1\t6\t10\t1\t1\t2\t50.0000\nw.fa\tr1\t9\t10\t0\t0\t1\tNA\n"
     "w.fa\tr2\t0\t4\t3\t1\t0\t75.0000\nw.fa\tr2\t3\t5\t0\t2\t0\t0.0000\n"
     "w.fa\tr3\t0\t4\t0\t0\t4\tNA\nw.fa\tr3\t3\t4\t0\t0\t1\tNA\n"
     "q.fq\tq\t0\t4\t2\t2\t0\t50.0000\nq.fq\tq\t3\t6\t0\t3\t0\t0.0000\n", "", 0},
    // CR LF line ends: the CR is no base, so c1 (GGAA CC) has 6 bases and c2
    // (A CR T, the CR inside the line a base) 3; a file's bases are the sum.
    {"crlf_records", {"-r", "c.fa"},
     "file\tname\tlength\tgc\tat\tgc_percent\n"
     "c.fa\tc1\t6\t4\t2\t66.6667\nc.fa\tc2\t3\t0\t2\t0.0000\n", "", 0},
    // the file's bases are vandu_gccount's: the 3 CRs of CR LF ends among them
    {"crlf_file", {"c.fa"},
     "file\tformat\trecords\tbases\tgc\tat\tgc_percent\n"
     "c.fa\tFASTA\t2\t12\t4\t4\t50.0000\n", "", 0},
    {"crlf_windows", {"-w", "4", "--window-table", "c.fa"},
     "file\tname\tstart\tend\tgc\tat\tother\tgc_percent\n"
     "c.fa\tc1\t0\t4\t2\t2\t0\t50.0000\nc.fa\tc1\t4\t6\t2\t0\t0\t100.0000\n"
     "c.fa\tc2\t0\t3\t0\t2\t1\t0.0000\n", "", 0},
};
// clang-format on

class GcstatWindows : public ::testing::TestWithParam<RunCase> {};

TEST_P(GcstatWindows, BedGraphRows) {
  const RunCase& c = GetParam();
  TempDir dir;
  dir.write("w.fa", kWindowText);
  dir.write("q.fq", kWindowFastq);
  dir.write("s.fa", ">ten\nGGGGA\nAAACC\n");
  dir.write("m.fa", ">mid\nGGNNNNNNAN\n");
  dir.write("e.fa", ">end\nGGAANNNNNN\n");
  dir.write("c.fa", ">c1\r\nGGAA\r\nCC\r\n>c2\r\nA\rT\r\n");
  const Output o = run_gcstat(c.args, dir.path());
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, GcstatWindows, ::testing::ValuesIn(kWindowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The window rows of a file with windows as wide as its records are its
// record rows: the same names, lengths and percents.
TEST(GcstatWindowsAgree, WholeRecordWindowsAreTheRecordRows) {
  TempDir dir;
  std::mt19937 rng(7);
  std::string text;
  for (int r = 0; r < 50; ++r) {
    text += ">c" + std::to_string(r) + "\n";
    const int length = 1 + int(rng() % 300);
    for (int i = 0; i < length; ++i) text += "ACGTNacgt"[rng() % 9];
    text += "\n";
  }
  dir.write("c.fa", text);
  const auto windows = table(run_gcstat({"-w", "1000", "c.fa"}, dir.path()).out);
  const auto records = table(run_gcstat({"-r", "c.fa"}, dir.path()).out);
  std::vector<std::vector<std::string>> expected;
  for (size_t i = 1; i < records.size(); ++i) {
    if (records[i][5] == "NA") continue;
    expected.push_back({records[i][1], "0", records[i][2], records[i][5]});
  }
  EXPECT_EQ(windows, expected);
  EXPECT_EQ(records.size(), 51u);
}

TEST(GcstatHistogramRun, RecordsSharedOutWithTheCurve) {
  TempDir dir;
  // Reads of 150 bases: 75 G/C (49.67 ... 50.33: all in bin 50), 76 G/C three
  // times (50.33 ... 51: a quarter in bin 50, three quarters in 51), one
  // without A, C, G or T (not counted). Bins 50 and 51: 1.75 and 2.25; centre
  // 51 (bin 50 holds less than 9/10 of it), spread sqrt(1.75 / (4 - 1)).
  const std::string half(75, 'G'), rest(75, 'A'), more = "G" + half + rest.substr(1);
  dir.write("h.fa", ">a\n" + half + rest + "\n>b\n" + more + "\n>c\n" + more + "\n>d\nNNNN\n>e\n" +
                        more + "\n");
  dir.write("empty.fa", "");
  const Output o = run_gcstat({"-H", "h.fa", "empty.fa"}, dir.path());
  std::string expected = "file\tgc_percent\trecords\tcurve\n";
  for (int p = 0; p <= 100; ++p) {
    // The curve: 4 times the density at p of a normal curve of sd 0.764
    // around 51.
    const char* row = p == 49   ? "0.00\t0.07"
                      : p == 50 ? "1.75\t0.89"
                      : p == 51 ? "2.25\t2.09"
                      : p == 52 ? "0.00\t0.89"
                      : p == 53 ? "0.00\t0.07"
                                : "0.00\t0.00";
    expected += "h.fa\t" + std::to_string(p) + "\t" + row + "\n";
  }
  for (int p = 0; p <= 100; ++p) expected += "empty.fa\t" + std::to_string(p) + "\t0.00\t0.00\n";
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.err, no_records("empty.fa"));
  EXPECT_EQ(o.status, 0);
}

// ------------------------------------------------------------ errors

const std::string kGatRow = "gat.fa\tFASTA\t1\t3\t1\t2\t33.3333\n";
const std::string kHeader(gcstat::kFilesHeader);

// Run in tests/data; {tmp} is a fresh folder.
// clang-format off
const std::vector<RunCase> kErrorCases = {
    {"missing_file_others_go_on", {"missing.fa", "gat.fa"}, kHeader + kGatRow,
     "vandu_gcstat: missing.fa: No such file or directory\n", 1},
    {"directory", {"gat.fa", ".", "gat.fa"}, kHeader + kGatRow + kGatRow,
     "vandu_gcstat: .: Is a directory\n", 1},
    {"device", {"/dev/null"}, kHeader, "vandu_gcstat: /dev/null: is a device\n", 1},
    {"standard_input_from_dev_null", {"-"}, kHeader,
     "vandu_gcstat: -: standard input is a device\n", 1},
    {"corrupt_gzip", {"{tmp}/corrupt.gz", "gat.fa"}, kHeader + kGatRow,
     "vandu_gcstat: {tmp}/corrupt.gz: corrupt gzip data\n", 1},
    {"truncated_gzip", {"gat.fa", "{tmp}/cut.fa.gz"}, kHeader + kGatRow,
     "vandu_gcstat: {tmp}/cut.fa.gz: truncated gzip data\n", 1},
    {"corrupt_zstd", {"{tmp}/corrupt.fa.zst", "gat.fa"}, kHeader + kGatRow,
     "vandu_gcstat: {tmp}/corrupt.fa.zst: corrupt zstd data\n", 1},
    {"truncated_xz", {"gat.fa", "{tmp}/cut.fa.xz"}, kHeader + kGatRow,
     "vandu_gcstat: {tmp}/cut.fa.xz: truncated xz data\n", 1},
    {"truncated_bzip2", {"{tmp}/cut.fa.bz2", "gat.fa"}, kHeader + kGatRow,
     "vandu_gcstat: {tmp}/cut.fa.bz2: truncated bzip2 data\n", 1},
    // Text that begins with no record marker and holds none is no sequence
    // file: it fails, and the others go on.
    {"no_sequence_file_fails", {"no_header_first.fa", "gat.fa"}, kHeader + kGatRow,
     "vandu_gcstat: no_header_first.fa: not FASTA or FASTQ\n", 1},
    // A malformed FASTQ record fails its file, the others go on.
    {"malformed_fastq_fails_alone", {"long_quality_line_drops.fq", "gat.fa"}, kHeader + kGatRow,
     "vandu_gcstat: long_quality_line_drops.fq: line 4: record 'r1' has 4 bases and 6 quality characters\n", 1},
    {"malformed_fastq_compressed", {"{tmp}/bad.fq.gz"}, kHeader,
     "vandu_gcstat: {tmp}/bad.fq.gz: line 8: the file ends inside record 'b'\n", 1},
    // An empty file, or a compressed file whose text is empty, has a row of
    // no records and a warning.
    {"empty_file_warns", {"empty.fa", "gat.fa"}, kHeader + "empty.fa\t-\t0\t0\t0\t0\tNA\n" + kGatRow,
     "vandu_gcstat: empty.fa: warning: no records\n", 0},
    {"empty_compressed_text_warns", {"{tmp}/empty.gz"}, kHeader + "{tmp}/empty.gz\t-\t0\t0\t0\t0\tNA\n",
     "vandu_gcstat: {tmp}/empty.gz: warning: no records\n", 0},
    {"output_cannot_be_opened", {"-o", "{tmp}/no/such/dir/t.tsv", "gat.fa"}, "",
     "vandu_gcstat: {tmp}/no/such/dir/t.tsv: cannot write: No such file or directory\n", 1},
    {"plot_cannot_be_opened", {"--plot", "{tmp}", "gat.fa"}, "",
     "vandu_gcstat: {tmp}: cannot write: Is a directory\n", 1},
    {"output_device_full", {"-o", "/dev/full", "gat.fa"}, "",
     "vandu_gcstat: /dev/full: cannot write: No space left on device\n", 1},
    {"plot_device_full", {"--plot", "/dev/full", "gat.fa"}, kHeader + kGatRow,
     "vandu_gcstat: /dev/full: cannot write: No space left on device\n", 1},
    {"bgzf_output_device_full", {"-r", "-o", "{tmp}/full.gz", "gat.fa"}, "",
     "vandu_gcstat: {tmp}/full.gz: cannot write: No space left on device\n", 1},
    {"bigwig_output_device_full", {"-w", "2", "-o", "{tmp}/full.bw", "gat.fa"}, "",
     "vandu_gcstat: {tmp}/full.bw: cannot write: Input/output error\n", 1},
    {"bigwig_output_cannot_be_opened", {"-w", "2", "-o", "{tmp}/no/t.bw", "gat.fa"}, "",
     "vandu_gcstat: {tmp}/no/t.bw: cannot write: No such file or directory\n", 1},
    {"two_names_of_one_output", {"--files-out", "{tmp}/t.tsv", "--hist-out", "{tmp}/./t.tsv", "gat.fa"}, "",
     "vandu_gcstat: {tmp}/./t.tsv: the same file as {tmp}/t.tsv; each output needs a file of its own\n", 1},
};
// clang-format on

class GcstatErrors : public ::testing::TestWithParam<RunCase> {};

TEST_P(GcstatErrors, OutputErrorAndStatus) {
  const RunCase& c = GetParam();
  TempDir dir;
  dir.write("corrupt.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) +
                              "this is no deflate stream at all, none" + std::string(40, '\xff'));
  const std::string gz = testing_support::gzip(">first\nACGT\n>second\n" + std::string(5000, 'G'));
  dir.write("cut.fa.gz", gz.substr(0, gz.size() - 12));
  dir.write("bad.fq.gz", testing_support::gzip("@a\nAC\n+\nII\n@b\nACGT\n+\n"));
  dir.write("empty.gz", testing_support::gzip(""));
  // zstd, xz and bzip2 files as their commands write them, damaged or cut.
  const std::string t = dir.write("t.fa", ">first\nACGT\n>second\n" + std::string(5000, 'G'));
  ASSERT_EQ(std::system(("cd '" + dir.path() +
                         "' && zstd -q t.fa && xz -k t.fa && bzip2 -k t.fa && "
                         "head -c 30 t.fa.xz > cut.fa.xz && head -c 30 t.fa.bz2 > cut.fa.bz2")
                            .c_str()),
            0);
  std::string zst = testing_support::slurp(t + ".zst");
  zst[zst.size() / 2] = char(zst[zst.size() / 2] ^ 0x5a);
  dir.write("corrupt.fa.zst", zst);
  std::filesystem::create_symlink("/dev/full", dir.path() + "/full.gz");
  std::filesystem::create_symlink("/dev/full", dir.path() + "/full.bw");
  auto expand = [&](std::string s) {
    for (size_t at; (at = s.find("{tmp}")) != std::string::npos;) s.replace(at, 5, dir.path());
    return s;
  };
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(expand(a));
  const Output o = run_gcstat(args, data_path(""));
  EXPECT_EQ(o.out, expand(c.out));
  EXPECT_EQ(o.err, expand(c.err));
  EXPECT_EQ(o.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, GcstatErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// zstd, xz and bzip2 files, from the commands that make them, give the
// plain file's rows in every mode.
TEST(GcstatCompressed, SameRowsAsThePlainFile) {
  TempDir dir;
  dir.write("reads.fq", testing_support::random_reads(2000, 5, false));
  ASSERT_EQ(std::system(("cd '" + dir.path() +
                         "' && zstd -q -k reads.fq && xz -k reads.fq && bzip2 -k reads.fq")
                            .c_str()),
            0);
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-r"}, {"-H"}, {"-w", "50"}}) {
    std::vector<std::string> args = mode;
    args.push_back("reads.fq");
    const Output plain = run_gcstat(args, dir.path());
    ASSERT_EQ(plain.status, 0);
    for (const char* suffix : {".zst", ".xz", ".bz2"}) {
      args.back() = std::string("reads.fq") + suffix;
      const Output packed = run_gcstat(args, dir.path());
      std::string want = plain.out;
      for (size_t at = 0; (at = want.find("reads.fq", at)) != std::string::npos; at += 8)
        want.insert(at + 8, suffix);
      EXPECT_EQ(packed.out, want) << suffix;
      EXPECT_EQ(packed.err, "") << suffix;
      EXPECT_EQ(packed.status, 0) << suffix;
    }
  }
}

// Reads in SAM, BAM and CRAM (made from FASTQ by samtools import) give the
// FASTQ's rows in every mode, the files table naming their format.
TEST(GcstatAlignments, SameRowsAsTheirFastq) {
  TempDir dir;
  dir.write("reads.fq", testing_support::random_reads(1500, 9, false));
  ASSERT_EQ(std::system(("cd '" + dir.path() +
                         "' && samtools import -0 reads.fq -o reads.bam && "
                         "samtools import -0 reads.fq -O cram -o reads.cram && "
                         "samtools import -0 reads.fq -O sam -o reads.sam")
                            .c_str()),
            0);
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-r"}, {"-H"}, {"-w", "40", "-s", "25"}}) {
    std::vector<std::string> args = mode;
    args.push_back("reads.fq");
    const Output fastq = run_gcstat(args, dir.path());
    ASSERT_EQ(fastq.status, 0);
    for (const std::string format : {"bam", "cram", "sam"}) {
      args.back() = "reads." + format;
      const Output got = run_gcstat(args, dir.path());
      std::string want = fastq.out;
      for (size_t at = 0; (at = want.find("reads.fq", at)) != std::string::npos; at += 6)
        want.replace(at, 8, "reads." + format);
      std::string upper = format;
      for (char& c : upper) c = char(c - 32);
      if (const size_t at = want.find("\tFASTQ\t"); at != std::string::npos)
        want.replace(at + 1, 5, upper);
      EXPECT_EQ(got.out, want) << format;
      EXPECT_EQ(got.err, "") << format;
      EXPECT_EQ(got.status, 0) << format;
    }
  }
}

// Secondary and supplementary alignments are left out; a reverse-strand read
// counts as stored; a read without a stored sequence is a record of none.
TEST(GcstatAlignments, PrimaryAndUnmappedReadsOnly) {
  TempDir dir;
  dir.write("a.sam",
            "@HD\tVN:1.6\n@SQ\tSN:c\tLN:100\n"
            "p\t0\tc\t1\t60\t4M\t*\t0\t0\tGGCA\t*\n"
            "r\t16\tc\t1\t60\t3M\t*\t0\t0\tAAT\t*\n"
            "s\t256\tc\t1\t60\t4M\t*\t0\t0\tGGGG\t*\n"
            "x\t2048\tc\t1\t60\t4M\t*\t0\t0\tCCCC\t*\n"
            "u\t4\t*\t0\t0\t*\t*\t0\t0\tNNGC\t*\n"
            "e\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\n");
  const Output o = run_gcstat({"-r", "a.sam"}, dir.path());
  EXPECT_EQ(o.out, std::string(gcstat::kRecordsHeader) +
                       "a.sam\tp\t4\t3\t1\t75.0000\n"
                       "a.sam\tr\t3\t0\t3\t0.0000\n"
                       "a.sam\tu\t4\t2\t0\t100.0000\n"
                       "a.sam\te\t0\t0\t0\tNA\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

// ------------------------------------------------------------ BAM records

// A read as BAM stores it; its bases in BAM's letters ("=ACMGRSVTWYHKDBN").
struct BamRead {
  std::string name;
  uint16_t flag = 0;
  std::string bases;
  uint16_t cigar_ops = 0;
  std::string tags;
};

std::string le(int64_t v, int bytes) { return testing_support::little_endian(uint32_t(v), bytes); }

std::string bam_record(const BamRead& r) {
  static const std::string codes = "=ACMGRSVTWYHKDBN";
  std::string seq((r.bases.size() + 1) / 2, '\0');
  for (size_t i = 0; i < r.bases.size(); ++i)
    seq[i / 2] = char(seq[i / 2] | int(codes.find(r.bases[i])) << (i % 2 ? 0 : 4));
  std::string body = le(-1, 4) + le(-1, 4) + le(int64_t(r.name.size()) + 1, 1) + le(255, 1) +
                     le(4680, 2) + le(r.cigar_ops, 2) + le(r.flag, 2) +
                     le(int64_t(r.bases.size()), 4) + le(-1, 4) + le(-1, 4) + le(0, 4) + r.name +
                     '\0' + std::string(4 * size_t(r.cigar_ops), '\x40') + seq +
                     std::string(r.bases.size(), '\xff') + r.tags;
  return le(int64_t(body.size()), 4) + body;
}

// BAM text (as inflated): the header with its text and two references, then
// the reads.
const std::string kBamHeaderText =
    "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:100\n@SQ\tSN:c22\tLN:5\n";

std::string bam_text(const std::vector<BamRead>& reads) {
  const std::string& text = kBamHeaderText;
  std::string bam = std::string("BAM\1", 4) + le(int64_t(text.size()), 4) + text + le(2, 4);
  bam += le(3, 4) + "c1" + '\0' + le(100, 4) + le(4, 4) + "c22" + '\0' + le(5, 4);
  for (const BamRead& r : reads) bam += bam_record(r);
  return bam;
}

struct WalkedRead {
  std::string name;
  int64_t length, gc, at;
  bool operator==(const WalkedRead&) const = default;
};

struct Walked {
  gcstat::BamWalk::Status status;
  std::vector<WalkedRead> reads;
};

// The text walked in pieces of `piece` bytes; with windows, the bases are
// decoded to letters and counted from them.
Walked walk_bam(const std::string& text, size_t piece, bool windows) {
  Walked w;
  fastx::GcScanOptions options;
  options.on_record = [&](const fastx::GcRecord& r) {
    w.reads.push_back({std::string(r.name), r.length, r.gc, r.at});
  };
  if (windows) {
    options.window = 1000;
    options.on_window = [](std::string_view, const fastx::GcWindow&) {};
  }
  fastx::GcRecordFeed feed(options);
  gcstat::BamWalk walk(feed, windows);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t at = 0; at < text.size() && walk.take(bytes + at, std::min(piece, text.size() - at));)
    at += piece;
  w.status = walk.finish();
  return w;
}

const std::vector<BamRead> kBamReads = {
    {"p", 0, "GGCA", 1, ""},
    {"reverse", 16, "AATCG", 2, "NMi\x01\x00\x00\x00"},
    {"secondary", 256, "GGGG", 1, ""},
    {"supplementary", 2048, "CCCC", 1, ""},
    {"both", 0x900, "CCC", 0, ""},
    {"unmapped", 4, "NNGCRYSW=", 0, "RGZgroup\0"},
    {"empty", 4, "", 0, ""},
    {std::string(254, 'n'), 4, std::string(333, 'C') + "AT", 0, ""},
};

// Reads kept: primary and unmapped ones, with what their letters count.
std::vector<WalkedRead> kept_reads(const std::vector<BamRead>& reads) {
  std::vector<WalkedRead> kept;
  for (const BamRead& r : reads) {
    if (r.flag & 0x900) continue;
    const int64_t gc = std::count(r.bases.begin(), r.bases.end(), 'G') +
                       std::count(r.bases.begin(), r.bases.end(), 'C');
    const int64_t at = std::count(r.bases.begin(), r.bases.end(), 'A') +
                       std::count(r.bases.begin(), r.bases.end(), 'T');
    kept.push_back({r.name, int64_t(r.bases.size()), gc, at});
  }
  return kept;
}

// Pieces of every size from one byte, counted or decoded: the same reads.
TEST(BamWalk, SameReadsForEveryPieceSize) {
  const std::string text = bam_text(kBamReads);
  const std::vector<WalkedRead> want = kept_reads(kBamReads);
  for (const size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(64), text.size()})
    for (const bool windows : {false, true}) {
      const Walked w = walk_bam(text, piece, windows);
      EXPECT_EQ(w.status, gcstat::BamWalk::Status::ok) << piece;
      EXPECT_EQ(w.reads, want) << piece << " " << windows;
    }
}

// Cut anywhere, the text is whole only between records (or after the
// header), and the reads before the cut are given.
TEST(BamWalk, ACutIsTruncatedInsideARecordOnly) {
  const std::string header = bam_text({});
  std::vector<size_t> ends = {header.size()};
  for (const BamRead& r : kBamReads) ends.push_back(ends.back() + bam_record(r).size());
  const std::string text = bam_text(kBamReads);
  for (size_t cut = 0; cut < text.size(); ++cut) {
    const Walked w = walk_bam(text.substr(0, cut), 5, false);
    const auto done = std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin();
    const bool between = std::find(ends.begin(), ends.end(), cut) != ends.end();
    ASSERT_EQ(w.status, between ? gcstat::BamWalk::Status::ok : gcstat::BamWalk::Status::truncated)
        << cut;
    const std::vector<BamRead> whole(kBamReads.begin(),
                                     kBamReads.begin() + std::max<ptrdiff_t>(0, done - 1));
    ASSERT_EQ(w.reads, kept_reads(whole)) << cut;
  }
}

// A field no BAM writer gives ends the walk as corrupt, the reads before it
// given.
// Asked for reverse-strand reads as sequenced, their windows are of the
// stored bases from the last, odd and even lengths alike; other reads' are
// as stored.
TEST(BamWalk, ReverseStrandWindowsFromTheLastBase) {
  const std::vector<BamRead> reads = {{"odd", 16, "AAGCTTCGA", 1, ""},
                                      {"even", 16, "GATTACAC", 1, ""},
                                      {"forward", 0, "GATTACAC", 1, ""}};
  const std::string text = bam_text(reads);
  for (const bool as_read : {false, true}) {
    std::vector<std::string> got, want;
    fastx::GcScanOptions options;
    options.window = 2;
    options.step = 1;
    options.on_window = [&](std::string_view name, const fastx::GcWindow& w) {
      got.push_back(std::string(name) + " " + std::to_string(w.start) + " " + std::to_string(w.gc) +
                    " " + std::to_string(w.at));
    };
    for (const BamRead& r : reads) {
      std::string bases = r.bases;
      if (as_read && (r.flag & 16)) std::reverse(bases.begin(), bases.end());
      for (size_t at = 0; at < bases.size(); ++at) {  // the last window: one base
        const std::string pair = bases.substr(at, 2);
        const auto gc =
            std::count_if(pair.begin(), pair.end(), [](char b) { return b == 'G' || b == 'C'; });
        want.push_back(r.name + " " + std::to_string(at) + " " + std::to_string(gc) + " " +
                       std::to_string(int64_t(pair.size()) - gc));
      }
    }
    fastx::GcRecordFeed feed(options);
    gcstat::BamWalk walk(feed, true, as_read);
    ASSERT_TRUE(walk.take(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(walk.finish(), gcstat::BamWalk::Status::ok);
    EXPECT_EQ(got, want) << as_read;
  }
}

TEST(BamWalk, ImpossibleFieldsAreCorrupt) {
  const std::string good = bam_text({{"a", 0, "GC", 1, ""}});
  const size_t text_length = 4, refs = 8 + kBamHeaderText.size(), first_name = refs + 4;
  const size_t record = good.size();
  struct Case {
    const char* name;
    size_t at;
    std::string bytes;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"magic", 3, "\2"},
      {"negative_header_text", text_length, le(-1, 4)},
      {"negative_reference_count", refs, le(-5, 4)},
      {"empty_reference_name", first_name, le(0, 4)},
      {"record_shorter_than_its_fields", record, le(31, 4)},
      {"no_read_name", record + 4 + 8, le(0, 1)},
      {"negative_length", record + 4 + 16, le(-2, 4)},
      {"bases_past_the_record", record + 4 + 16, le(40, 4)},
      {"cigar_past_the_record", record + 4 + 12, le(9, 2)},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string text = good + bam_record({"b", 0, "ACGT", 1, ""});
    text.replace(c.at, c.bytes.size(), c.bytes);
    for (const size_t piece : {size_t(1), size_t(4096)}) {
      const Walked w = walk_bam(text, piece, false);
      EXPECT_EQ(w.status, gcstat::BamWalk::Status::corrupt) << c.name;
      EXPECT_EQ(w.reads,
                c.at >= record ? kept_reads({{"a", 0, "GC", 1, ""}}) : std::vector<WalkedRead>{})
          << c.name;
    }
  }
}

// BAM as files hold it (BGZF, gzip, no compression) and from standard input
// gives the reads' rows; damaged records and cut files fail, one line each,
// and the other files go on.
TEST(GcstatBam, EveryFormOfTheFileAndItsFailures) {
  TempDir dir;
  const std::string text = bam_text(kBamReads);
  dir.write("reads.bam", testing_support::bgzf(text, 100));
  dir.write("gzip.bam", testing_support::gzip(text));
  dir.write("plain.bam", text);
  std::string rows(gcstat::kRecordsHeader);
  for (const WalkedRead& r : kept_reads(kBamReads)) {
    rows += "{f}\t" + r.name + "\t" + std::to_string(r.length) + "\t" + std::to_string(r.gc) +
            "\t" + std::to_string(r.at) + "\t";
    gcstat::append_percent(rows, r.gc, r.at);
    rows += "\n";
  }
  auto rows_of = [&](const std::string& name) {
    std::string s = rows;
    for (size_t at; (at = s.find("{f}")) != std::string::npos;) s.replace(at, 3, name);
    return s;
  };
  for (const std::string name : {"reads.bam", "gzip.bam", "plain.bam"}) {
    const Output o = run_gcstat({"-r", name}, dir.path());
    EXPECT_EQ(o.out, rows_of(name)) << name;
    EXPECT_EQ(o.err, "") << name;
    EXPECT_EQ(o.status, 0) << name;
  }
  std::string corrupt = text + bam_record({"b", 0, "ACGT", 1, ""});
  corrupt.replace(text.size() + 4 + 16, 4, le(40, 4));
  dir.write("corrupt.bam", testing_support::bgzf(corrupt));
  dir.write("cut.bam", testing_support::bgzf(text.substr(0, text.size() - 3)));
  const std::string bgzf = testing_support::bgzf(text, 100);
  dir.write("cut_bgzf.bam", bgzf.substr(0, bgzf.size() / 2));
  const Output o = run_gcstat({"corrupt.bam", "cut.bam", "cut_bgzf.bam", "plain.bam"}, dir.path());
  int64_t bases = 0, gc = 0, at = 0;
  for (const WalkedRead& r : kept_reads(kBamReads)) bases += r.length, gc += r.gc, at += r.at;
  std::string row = "plain.bam\tBAM\t" + std::to_string(kept_reads(kBamReads).size()) + "\t" +
                    std::to_string(bases) + "\t" + std::to_string(gc) + "\t" + std::to_string(at) +
                    "\t";
  gcstat::append_percent(row, gc, at);
  EXPECT_EQ(o.out, std::string(gcstat::kFilesHeader) + row + "\n");
  EXPECT_EQ(o.err,
            "vandu_gcstat: corrupt.bam: corrupt BAM data\n"
            "vandu_gcstat: cut.bam: truncated BAM data\n"
            "vandu_gcstat: cut_bgzf.bam: truncated gzip data\n");
  EXPECT_EQ(o.status, 1);
}

// A usage error prints its reason, the usage and where the help is on
// standard error, nothing on standard output, and ends with status 2, before
// any file is read or output made.
TEST(GcstatUsage, ReasonUsageStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{"--bogus", "gat.fa"}, "unknown option '--bogus'"},
      {{"-w", "0", "gat.fa"}, "-w needs a positive number, not '0'"},
      {{"gat.fa", "-j"}, "-j needs a positive number"},
      {{"-j", "-1", "gat.fa"}, "-j needs a positive number, not '-1'"},
      {{"-s", "3", "gat.fa"}, "-s needs -w"},
      {{"-r", "-H", "gat.fa"}, "-r and -H exclude each other"},
      {{"-o", "{tmp}/t.tsv", "--bogus"}, "unknown option '--bogus'"},
      {{"-o", "{tmp}/t.tsv", "-w", "x", "gat.fa"}, "-w needs a positive number, not 'x'"},
      {{"-o", "{tmp}/t.bw", "gat.fa"}, "-o {tmp}/t.bw: a bigWig track needs -w"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto expand = [&dir](std::string text) {
      if (const size_t at = text.find("{tmp}"); at != std::string::npos)
        text.replace(at, 5, dir.path());
      return text;
    };
    std::vector<std::string> expanded;
    for (const std::string& a : c.args) expanded.push_back(expand(a));
    const Output o = run_gcstat(expanded, data_path(""));
    EXPECT_EQ(o.out, "");
    expect_usage_error(o.err, expand(c.reason));
    EXPECT_EQ(o.status, 2);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/t.tsv"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/t.bw"));
  }
}

// With no FILE the run reads standard input from a pipe as "-" would be read;
// a command keeps its own rule (a TABLE is needed).
TEST(GcstatUsage, NoFileReadsStandardInput) {
  const std::string fastq = "@a\nGGCA\n+\nIIII\n@b\nAT\n+\nII\n";
  Output o = run_gcstat({}, data_path(""), &fastq);
  EXPECT_EQ(o.out, kHeader + "-\tFASTQ\t2\t6\t3\t3\t50.0000\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  o = run_gcstat({"-r", "-j", "2"}, data_path(""), &fastq);
  EXPECT_EQ(o.out, std::string(gcstat::kRecordsHeader) +
                       "-\ta\t4\t3\t1\t75.0000\n-\tb\t2\t0\t2\t0.0000\n");
  EXPECT_EQ(o.status, 0);
  const std::string gz = testing_support::gzip(fastq);
  EXPECT_EQ(run_gcstat({}, data_path(""), &gz).out, run_gcstat({"-"}, data_path(""), &gz).out);
  // /dev/null: a device, so FILE was forgotten; "-" given is refused.
  const Output implicit = run_gcstat({}, data_path(""));
  EXPECT_EQ(implicit.out, "");
  expect_usage_error(implicit.err, "");
  EXPECT_EQ(implicit.status, 2);
  const Output given = run_gcstat({"-"}, data_path(""));
  EXPECT_EQ(given.out, kHeader);
  EXPECT_EQ(given.err, "vandu_gcstat: -: standard input is a device\n");
  EXPECT_EQ(given.status, 1);
  o = run_gcstat({"merge"}, data_path(""), &fastq);
  EXPECT_EQ(o.out, "");
  expect_usage_error(o.err, "no TABLE given", "merge");
  EXPECT_EQ(o.status, 2);
}

// With no FILE and a terminal on standard input, the usage (no reason) and
// status 2; a fault of what was given is named as anywhere else, and "-"
// given reads the terminal.
TEST(GcstatUsage, NoFileFromATerminal) {
  struct Case {
    const char* args;
    const char* reason;  // "": the usage alone
  };
  const Case cases[] = {{"", ""}, {"-r -j 2", ""}, {"-w 0", "-w needs a positive number, not '0'"}};
  for (const Case& c : cases) {
    TempDir dir;
    // script gives the program a pseudo-terminal as its standard input.
    const std::string command = "cd '" + dir.path() + "' && script -qec \"'" VANDU_GCSTAT_BIN "' " +
                                c.args + " >out 2>err; echo \\$? >status\" /dev/null </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(slurp(dir.path() + "/out"), "") << c.args;
    expect_usage_error(slurp(dir.path() + "/err"), c.reason);
    EXPECT_EQ(slurp(dir.path() + "/status"), "2\n") << c.args;
  }
}

// A forgotten FILE or an empty value is a usage error that leaves the file
// that would have been written as it was, whatever standard input is; a
// regular file on standard input is read as a pipe is.
TEST(GcstatUsage, ForgottenFileOrEmptyValueWritesNothing) {
  struct Case {
    const char* args;
    const char* input;   // a file of the folder, or a path
    const char* reason;  // nullptr: a run; "": the usage alone
  };
  const Case cases[] = {
      {"--records-out= keep.fq", "one.fq", "--records-out needs a file name"},
      {"--plot= keep.fq", "one.fq", "--plot needs a file name"},
      {"-o= keep.fq", "one.fq", "-o needs a file name"},
      {"-o keep.fq", "/dev/null", ""},
      {"-o keep.fq", ".", ""},
      {"--files-out keep.fq -o ''", "one.fq", "-o needs a file name"},
      {"-o keep.fq", "one.fq", nullptr},
  };
  const std::string mix = "@m\nACGT\n+\nIIII\n@n\nGG\n+\nII\n";
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("one.fq", "@a\nGGCA\n+\nIIII\n");
    dir.write("keep.fq", mix);
    const std::string command = "cd '" + dir.path() + "' && '" VANDU_GCSTAT_BIN "' " + c.args +
                                " <" + c.input + " >out 2>err; echo $? >status";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    if (!c.reason) {
      EXPECT_EQ(slurp(dir.path() + "/keep.fq"), kHeader + "-\tFASTQ\t1\t4\t3\t1\t75.0000\n");
      EXPECT_EQ(slurp(dir.path() + "/err"), "");
      EXPECT_EQ(slurp(dir.path() + "/status"), "0\n");
      continue;
    }
    EXPECT_EQ(slurp(dir.path() + "/keep.fq"), mix) << c.args;
    EXPECT_EQ(slurp(dir.path() + "/out"), "") << c.args;
    expect_usage_error(slurp(dir.path() + "/err"), c.reason);
    EXPECT_EQ(slurp(dir.path() + "/status"), "2\n") << c.args;
  }
}

TEST(GcstatUsage, HelpAndVersion) {
  for (const char* flag : {"-h", "--help", "-V", "--version"}) {
    const Output o = run_gcstat({flag}, data_path(""));
    EXPECT_NE(o.out, "") << flag;
    EXPECT_EQ(o.err, "") << flag;
    EXPECT_EQ(o.status, 0) << flag;
  }
  EXPECT_EQ(run_gcstat({"--version"}, data_path("")).out, "vandu_gcstat 0.1.0\n");
}

// ------------------------------------------------------------ inputs and outputs

TEST(GcstatInputs, StandardInputPlainAndCompressed) {
  const std::string text = "@a\nGGCA\n+\nIIII\n@b\nAT\n+\nII\n";
  const std::string expected = kHeader + "-\tFASTQ\t2\t6\t3\t3\t50.0000\n";
  Output o = run_gcstat({"-"}, data_path(""), &text);
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  const std::string gz = testing_support::gzip(text);
  o = run_gcstat({"-"}, data_path(""), &gz);
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.status, 0);
  TempDir dir;
  const std::string bgz = testing_support::bgzip(dir, text);
  ASSERT_FALSE(bgz.empty());
  o = run_gcstat({"-r", "-"}, data_path(""), &bgz);
  EXPECT_EQ(o.out, std::string(gcstat::kRecordsHeader) +
                       "-\ta\t4\t3\t1\t75.0000\n-\tb\t2\t0\t2\t0.0000\n");
  EXPECT_EQ(o.status, 0);
}

// Alignments and archives from a pipe are told by their first bytes as files
// are: the run on standard input is the run on the file, named "-"; text
// past the bytes held to tell them is read on as well.
TEST(GcstatInputs, AlignmentsAndArchivesFromAPipe) {
  TempDir dir;
  dir.write("reads.fq", testing_support::random_reads(40000, 3, false));
  dir.write("a.fa", ">a\nGGCATT\n");
  dir.write("README", "not a sequence\n");
  ASSERT_EQ(std::system(("cd '" + dir.path() +
                         "' && samtools import -0 reads.fq -o reads.bam && "
                         "samtools import -0 reads.fq -O cram -o reads.cram && "
                         "samtools import -0 reads.fq -O sam -o reads.sam && "
                         "mkdir m && cp a.fa README reads.fq m/ && "
                         "tar -C m -cf - a.fa reads.fq README | bzip2 > a.tar.bz2 && "
                         "(cd m && zip -q ../a.zip a.fa README) && gzip -k reads.fq")
                            .c_str()),
            0);
  ASSERT_GT(testing_support::slurp(dir.path() + "/reads.bam").size(), ReplayedInput::kHeld);
  for (const std::string name :
       {"reads.bam", "reads.cram", "reads.sam", "a.tar.bz2", "a.zip", "reads.fq.gz"}) {
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, {"-r"}, {"-w", "100"}}) {
      std::vector<std::string> args = mode;
      args.push_back(name);
      const Output file = run_gcstat(args, dir.path());
      ASSERT_EQ(file.status, 0) << name << file.err;
      args.back() = "-";
      const std::string bytes = testing_support::slurp(dir.path() + "/" + name);
      const Output piped = run_gcstat(args, dir.path(), &bytes);
      auto renamed = [&](const std::string& s) {
        std::string r;
        size_t from = 0;
        for (size_t at; (at = s.find(name, from)) != std::string::npos; from = at + name.size())
          r += s.substr(from, at - from) + "-";
        return r + s.substr(from);
      };
      EXPECT_EQ(piped.out, renamed(file.out)) << name;
      EXPECT_EQ(piped.err, renamed(file.err)) << name;
      EXPECT_EQ(piped.status, 0) << name;
    }
  }
}

// Every byte of the input comes out of the pipe once, in order, whatever
// number of them is held; a reader that stops early stops the feeding.
TEST(ReplayedInputs, EveryByteOnceWhateverIsHeld) {
  std::signal(SIGPIPE, SIG_IGN);  // the writer of a reader that stopped
  std::mt19937 rng(8);
  std::string bytes(300000, '\0');
  for (char& c : bytes) c = char(rng());
  for (const size_t held : {size_t(1), size_t(7), size_t(4096), bytes.size(), bytes.size() + 3}) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::thread writer([&] {
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t w =
            ::write(p[1], bytes.data() + at, std::min<size_t>(9000, bytes.size() - at));
        if (w <= 0) break;
        at += size_t(w);
      }
      ::close(p[1]);
    });
    {
      ReplayedInput in(p[0], held);
      EXPECT_EQ(in.head(), bytes.substr(0, held)) << held;
      std::string got;
      char buffer[5000];
      for (ssize_t r; (r = ::read(in.fd(), buffer, sizeof buffer)) > 0;)
        got.append(buffer, size_t(r));
      EXPECT_EQ(got, bytes) << held;
      EXPECT_FALSE(in.finish());
    }
    writer.join();
    ::close(p[0]);
  }
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::thread writer([&] {
    const std::string piece(65536, 'x');
    while (::write(p[1], piece.data(), piece.size()) > 0) {
    }
  });
  {
    ReplayedInput in(p[0], 10);
    char buffer[100];
    ASSERT_GT(::read(in.fd(), buffer, sizeof buffer), 0);
    EXPECT_FALSE(in.finish());  // the reader stopped: no failure of the input
  }
  ::close(p[0]);  // the writer's next write fails
  writer.join();
  ::close(p[1]);
}

// A compressed file cut short: the record rows written before the cut are the
// first rows of the whole file's, and the error names the file.
TEST(GcstatInputs, RowsBeforeACutStand) {
  TempDir dir;
  std::mt19937 rng(5);
  std::string text;
  for (int r = 0; r < 20000; ++r) {
    text += numbered(">r", r, "\n");
    for (int i = 0, n = 20 + int(rng() % 80); i < n; ++i) text += "ACGTN"[rng() % 5];
    text += "\n";
  }
  const std::string gz = testing_support::gzip(text);
  dir.write("whole.fa.gz", gz);
  dir.write("cut.fa.gz", gz.substr(0, gz.size() * 3 / 5));
  const Output whole = run_gcstat({"-r", "whole.fa.gz"}, dir.path());
  const Output cut = run_gcstat({"-r", "cut.fa.gz"}, dir.path());
  ASSERT_EQ(whole.status, 0);
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "vandu_gcstat: cut.fa.gz: truncated gzip data\n");
  auto rows = table(whole.out), cut_rows = table(cut.out);
  ASSERT_EQ(rows.size(), 20001u);
  ASSERT_GE(cut_rows.size(), 1u);
  EXPECT_LT(cut_rows.size(), rows.size());
  for (size_t i = 1; i < cut_rows.size(); ++i) {
    ASSERT_EQ(cut_rows[i][0], "cut.fa.gz");
    cut_rows[i][0] = "whole.fa.gz";
    ASSERT_EQ(cut_rows[i], rows[i]) << i;
  }
}

TEST(GcstatInputs, OutputFileHoldsTheTable) {
  TempDir dir;
  const std::string path = dir.path() + "/t.tsv";
  dir.write("t.tsv", "old content that must go\n");
  const Output o = run_gcstat({"-o", path, "gat.fa", "two_records.fa"}, data_path(""));
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(slurp(path), run_gcstat({"gat.fa", "two_records.fa"}, data_path("")).out);
}

// ------------------------------------------------------------ threads

// Files of many sizes, with failures and warnings among them: every mode
// prints the same for any number of threads, and that is the header followed
// by each file's own run, in the order of the arguments.
TEST(GcstatThreads, SameOutputForEveryThreadCount) {
  TempDir dir;
  std::mt19937 rng(99);
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    std::string text;
    const int records = i % 9 == 0 ? 2000 : 1 + int(rng() % 30);
    for (int r = 0; r < records; ++r) {
      text += "@f" + std::to_string(i) + "r" + std::to_string(r) + "\n";
      const int length = 1 + int(rng() % 120);
      std::string bases;
      for (int k = 0; k < length; ++k) bases += "ACGTN"[rng() % 5];
      text += bases + "\n+\n" + std::string(size_t(length), 'I') + "\n";
    }
    files.push_back("f" + std::to_string(i) + ".fq");
    dir.write(files.back(), text);
  }
  dir.write("empty.fq", "");
  files.insert(files.begin() + 3, "empty.fq");
  files.insert(files.begin() + 11, "missing.fq");
  files.insert(files.begin() + 20, "-");  // /dev/null: refused
  const std::vector<std::vector<std::string>> modes = {{}, {"-r"}, {"-w", "7", "-s", "3"}, {"-H"}};
  for (const auto& mode : modes) {
    std::vector<std::string> args = mode;
    args.insert(args.end(), files.begin(), files.end());
    auto with_threads = [&](const char* j) {
      std::vector<std::string> a = {"-j", j};
      a.insert(a.end(), args.begin(), args.end());
      return run_gcstat(a, dir.path());
    };
    const Output one = with_threads("1");
    EXPECT_EQ(one.status, 1);
    for (const char* j : {"2", "5", "64"}) {
      const Output many = with_threads(j);
      EXPECT_EQ(many.out, one.out) << "-j " << j;
      EXPECT_EQ(many.err, one.err) << "-j " << j;
      EXPECT_EQ(many.status, one.status) << "-j " << j;
    }
    // File by file, the same rows and messages.
    std::string out, err;
    for (const std::string& f : files) {
      std::vector<std::string> single = mode;
      single.push_back(f);
      const Output o = run_gcstat(single, dir.path());
      const size_t header = mode.empty() || mode[0] != "-w" ? o.out.find('\n') + 1 : 0;
      if (out.empty() && header > 0) out = o.out.substr(0, header);
      out += o.out.substr(header);
      err += o.err;
    }
    EXPECT_EQ(one.out, out);
    EXPECT_EQ(one.err, err);
  }
}

// ------------------------------------------------------------ the plot

TEST(GcstatPlotRun, OneSeriesPerFileBesideTheTable) {
  TempDir dir;
  std::string reads;
  for (int r = 0; r < 40; ++r) {
    const int gc = 10 + r % 7;
    reads += "@r" + std::to_string(r) + "\n" + std::string(size_t(gc), 'G') +
             std::string(size_t(40 - gc), 'A') + "\n+\n" + std::string(40, 'I') + "\n";
  }
  dir.write("reads.fq", reads);
  // reads.fq: 6 records at each of 25, 27.5, 30, 32.5, 35 % and 5 at 37.5 and
  // 40 %: mean 1287.5 / 40 = 32.1875, population sd 4.9113. two_records.fa:
  // ACG (66.67 %) and TT (0 %): mean 33.33, sd 33.33.
  const std::string svg = dir.path() + "/gc.svg";
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-r"}, {"-H"}, {"-w", "10"}}) {
    std::vector<std::string> args = mode;
    for (const std::string& f :
         {dir.path() + "/reads.fq", std::string("two_records.fa"), std::string("missing.fa")}) {
      args.push_back(f);
    }
    std::vector<std::string> plotted = args;
    plotted.insert(plotted.begin(), {"--plot", svg});
    const Output with = run_gcstat(plotted, data_path(""));
    const Output without = run_gcstat(args, data_path(""));
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(with.err, without.err);
    EXPECT_EQ(with.status, 1);
    const std::string report = run_svg_check(dir, slurp(svg));
    if (mode.size() == 2 && mode[0] == "-w") {  // the distribution of the windows
      // No curve and no verdict: windows are no reads.
      EXPECT_NE(report.find("title GC content of the windows, per file\n"), std::string::npos);
      EXPECT_NE(report.find("/reads.fq\t101\t0\treads: 160 windows, mean 32.19 %, mode 1 %\t" +
                            dir.path() + "/reads.fq: 160 windows, mean 32.19 %, mode 1 %\n"),
                std::string::npos)
          << report;
      EXPECT_NE(report.find("\ttwo_records.fa\t101\t0\ttwo_records: 2 windows, mean 33.33 %, "
                            "mode 1 %\ttwo_records.fa: 2 windows, mean 33.33 %, mode 1 %\n"),
                std::string::npos)
          << report;
      continue;
    }
    EXPECT_EQ(
        report,
        "root {http://www.w3.org/2000/svg}svg\n"
        "title GC content of the records, per file\n"
        "series\t" +
            dir.path() +
            "/reads.fq\t101\t101\t"
            // FastQC 0.11.9 on the same reads (two_records as FASTQ): 35.22 and 86.01 %
            "reads: 40 records, mean 32.19 %, mode 25 %, off-curve 35.22 %, fail\t" +
            dir.path() +
            "/reads.fq: 40 records, mean 32.19 %, mode 25 %, off-curve 35.22 %, fail\n"
            "series\ttwo_records.fa\t101\t101\ttwo_records: 2 records, mean 33.33 %, mode 1 %, "
            "off-curve 86.01 %, fail\ttwo_records.fa: 2 records, mean 33.33 %, mode 1 %, "
            "off-curve 86.01 %, fail\n"
            "series\tmissing.fa\t0\t0\tmissing: not read to its end (No such file or "
            "directory)\tmissing.fa: not read to its end (No such file or directory)\n");
  }
}

// --multiqc DIR: MultiQC itself finds both files and reads every sample
// (named without directory and extensions) and series; files that could not
// be read are left out, and the table is the same as without the option.
TEST(GcstatMultiqcRun, MultiqcReadsTheSamplesAndSeries) {
  TempDir dir;
  std::mt19937 rng(11);
  std::string reads;
  for (int r = 0; r < 300; ++r) {
    std::binomial_distribution<int> gc(150, r % 5 == 0 ? 0.65 : 0.45);
    const int g = gc(rng);
    reads += "@r" + std::to_string(r) + "\n" + std::string(size_t(g), 'C') +
             std::string(size_t(150 - g), 'T') + "\n+\n" + std::string(150, 'I') + "\n";
  }
  ::mkdir((dir.path() + "/run").c_str(), 0777);
  dir.write("run/S1_R1.fastq", reads);
  dir.write("run/S2.fa.gz", testing_support::gzip(">a\nGGCCAT\n>b\nGCAT\n"));
  const std::vector<std::string> files = {"run/S1_R1.fastq", "run/S2.fa.gz", "missing.fq"};
  std::vector<std::string> args = {"--multiqc", "mq"};
  args.insert(args.end(), files.begin(), files.end());
  const Output with = run_gcstat(args, dir.path());
  const Output without = run_gcstat(files, dir.path());
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(with.err, without.err);
  EXPECT_EQ(with.status, 1);
  const std::string stats = slurp(dir.path() + "/mq/" + gcstat::kMultiqcStats);
  EXPECT_NE(stats.find("\"S1_R1\": {\"vandu_gc_percent\": "), std::string::npos) << stats;
  EXPECT_EQ(stats.find("missing"), std::string::npos) << stats;
  // Windows are no reads: their general statistics have no curve and no verdict.
  ASSERT_EQ(run_gcstat({"-w", "50", "-o", "w.bedGraph", "--multiqc", "mqw", "run/S1_R1.fastq"},
                       dir.path())
                .status,
            0);
  const std::string windows = slurp(dir.path() + "/mqw/" + gcstat::kMultiqcStats);
  EXPECT_NE(windows.find("\"S1_R1\": {\"vandu_gc_percent\": "), std::string::npos) << windows;
  EXPECT_NE(windows.find("\"vandu_gc_mode\": "), std::string::npos) << windows;
  EXPECT_EQ(windows.find("off_curve"), std::string::npos) << windows;
  EXPECT_EQ(windows.find("verdict"), std::string::npos) << windows;

  if (std::system("command -v multiqc > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "multiqc is not installed (scripts/setup.sh installs it)";
  dir.write("mqc.yaml", "no_version_check: true\n");
  const std::string command =
      "cd " + dir.path() + " && multiqc -q --no-ansi -c mqc.yaml -o report mq > multiqc.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << slurp(dir.path() + "/multiqc.log");
  const auto general = table(slurp(dir.path() + "/report/multiqc_data/multiqc_general_stats.txt"));
  ASSERT_EQ(general.size(), 3u);
  const auto ours = table(without.out);
  for (size_t i = 1; i < 3; ++i) {
    ASSERT_EQ(general[i].size(), 6u);
    EXPECT_EQ(general[i][0], i == 1 ? "S1_R1" : "S2");
    EXPECT_NEAR(std::stod(general[i][1]), std::stod(ours[i][6]), 1e-3);  // % GC
    EXPECT_EQ(general[i][2], ours[i][2]);                                // records
  }
  // A fifth of the reads 20 points richer in GC: off the curve.
  EXPECT_TRUE(general[1][5] == "warn" || general[1][5] == "fail") << general[1][5];
  const auto series = table(
      slurp(dir.path() + "/report/multiqc_data/multiqc_vandu_gcstat_gc_distribution_plot.txt"));
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(series[0].size(), 102u);  // Sample, then 0 ... 100
  EXPECT_EQ(series[1][0], "S1_R1");
  EXPECT_EQ(series[2][0], "S2");
  double total = 0;
  for (size_t p = 1; p < series[1].size(); ++p) total += std::stod(series[1][p]);
  EXPECT_NEAR(total, 100, 0.01);
}

// Read sets of every kind, generated here with a fixed seed: the off-curve
// share and the verdict are FastQC's "Per sequence GC content" deviation and
// verdict. The expected figures were measured with FastQC 0.11.9 on exactly
// these generated reads (written out as FASTQ), the deviation recomputed from
// its fastqc_data.txt counts.
struct ReadSet {
  const char* name;
  unsigned seed;
  int reads;
  int64_t shortest, longest;  // read lengths, drawn evenly
  double centre;              // GC percent of the genome the reads come from
  double other, shift;        // the share of reads from a genome `shift` points richer
  double fastqc;              // FastQC's deviation, percent
  const char* verdict;        // and its verdict
};

// FASTQ text: each read's GC wanders about its genome's, one read in 7 is in
// lower case, and about 1 base in 500 is N.
std::string generated_reads(const ReadSet& s) {
  std::mt19937 rng(s.seed);
  const auto uniform = [&rng] { return double(rng()) / 4294967296.0; };
  std::string text;
  for (int r = 0; r < s.reads; ++r) {
    const int64_t length = s.shortest + int64_t(rng() % uint32_t(s.longest - s.shortest + 1));
    double gc = uniform() < s.other ? s.centre + s.shift : s.centre;
    for (int i = 0; i < 3; ++i) gc += 4 * (uniform() - 0.5);  // the genome's local GC
    const bool lower = r % 7 == 0;
    text += "@r" + std::to_string(r) + "\n";
    for (int64_t i = 0; i < length; ++i) {
      const double kind = uniform(), which = uniform();
      char base = kind < 0.002 ? 'N' : kind < gc / 100 ? "GC"[which < 0.5] : "AT"[which < 0.5];
      if (lower && base != 'N') base = char(base + ('a' - 'A'));
      text += base;
    }
    text += "\n+\n" + std::string(size_t(length), 'I') + "\n";
  }
  return text;
}

TEST(GcstatMultiqcRun, VerdictIsFastqcs) {
  const std::vector<ReadSet> sets = {
      {"clean", 1, 20000, 150, 150, 45, 0, 0, 4.3479, "pass"},
      {"contaminated", 2, 20000, 150, 150, 45, 0.2, 18, 42.8143, "fail"},
      {"low", 3, 20000, 150, 150, 30, 0, 0, 5.0616, "pass"},
      {"high", 4, 20000, 150, 150, 68, 0, 0, 2.6356, "pass"},
      {"mixed", 5, 20000, 35, 250, 50, 0.1, 20, 31.6512, "fail"},
      {"long", 6, 1000, 1000, 5000, 45, 0, 0, 14.9471, "pass"},
      {"long_contaminated", 7, 1000, 1000, 5000, 45, 0.2, 18, 98.3538, "fail"},
      {"long_low", 8, 1000, 1000, 5000, 32, 0, 0, 14.6491, "pass"},
      {"slightly", 9, 20000, 150, 150, 45, 0.07, 18, 26.1361, "warn"},
  };
  TempDir dir;
  std::vector<std::string> args = {"--multiqc", "mq", "--plot", "gc.svg"};
  for (const ReadSet& s : sets) {
    dir.write(std::string(s.name) + ".fq", generated_reads(s));
    args.push_back(std::string(s.name) + ".fq");
  }
  const Output o = run_gcstat(args, dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string stats = slurp(dir.path() + "/mq/" + gcstat::kMultiqcStats);
  const std::string svg = slurp(dir.path() + "/gc.svg");
  for (const ReadSet& s : sets) {
    const std::regex row(
        "\"" + std::string(s.name) +
        "\": \\{[^}]*\"vandu_off_curve\": ([0-9.]+), \"vandu_verdict\": \"(\\w+)\"");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stats, m, row)) << s.name << "\n" << stats;
    EXPECT_NEAR(std::stod(m[1]), s.fastqc, 1e-4) << s.name;
    EXPECT_EQ(m[2], s.verdict) << s.name;
    char legend[64];
    std::snprintf(legend, sizeof legend, ", off-curve %.2f %%, %s<", s.fastqc, s.verdict);
    EXPECT_NE(svg.find(std::string(s.name) + ".fq: "), std::string::npos) << s.name;
    EXPECT_NE(svg.find(legend), std::string::npos) << s.name << " " << legend;
  }
}

// Reads of an alignment file on both strands. A read as sequenced has
// `head` first bases of about head_gc % G/C, then bases of about tail_gc %;
// a share `reverse` of the reads lies on the reverse strand (flag 16), its
// SEQ stored reverse complemented.
struct StrandSet {
  const char* name;
  unsigned seed;
  int reads;
  int64_t shortest, longest;  // read lengths, drawn evenly
  int64_t head;
  double head_gc, tail_gc;
  double reverse;
  double fastqc;        // FastQC's deviation for the SAM (and the BAM), percent
  const char* verdict;  // and its verdict
};

struct StrandReads {
  std::string sam;
  std::string fastq, stored;  // FASTQ of the reads as sequenced, and as stored
};

StrandReads strand_reads(const StrandSet& s) {
  std::mt19937 rng(s.seed);
  const auto uniform = [&rng] { return double(rng()) / 4294967296.0; };
  StrandReads out;
  out.sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:" + std::to_string(s.longest + 1000) + "\n";
  for (int r = 0; r < s.reads; ++r) {
    const int64_t length = s.shortest + int64_t(rng() % uint32_t(s.longest - s.shortest + 1));
    std::string read;
    for (int64_t i = 0; i < length; ++i) {
      const double gc = i < s.head ? s.head_gc : s.tail_gc;
      read += uniform() < gc / 100 ? "GC"[rng() % 2] : "AT"[rng() % 2];
    }
    const bool reverse = uniform() < s.reverse;
    std::string stored = read;
    if (reverse) {
      std::reverse(stored.begin(), stored.end());
      for (char& b : stored) b = b == 'A' ? 'T' : b == 'T' ? 'A' : b == 'G' ? 'C' : 'G';
    }
    const std::string name = "r" + std::to_string(r), quality(size_t(length), 'I');
    out.sam += name + (reverse ? "\t16" : "\t0") + "\tc1\t1\t60\t" + std::to_string(length) +
               "M\t*\t0\t0\t" + stored + "\t" + quality + "\n";
    out.fastq += "@" + name + "\n" + read + "\n+\n" + quality + "\n";
    out.stored += "@" + name + "\n" + stored + "\n+\n" + quality + "\n";
  }
  return out;
}

// Reverse-strand reads count for the verdict as sequenced, as FastQC counts
// them: their first bases are the stored SEQ's last. The figures are those of
// `fastqc -f sam` and `fastqc -f bam` (0.11.9, the same for both) on exactly
// these reads; their CRAM (which FastQC does not read) and the FASTQ of the
// reads as sequenced give them too. Windows of the user's are of the reads
// as stored.
TEST(GcstatMultiqcRun, VerdictOfReverseStrandReadsIsFastqcs) {
  const std::vector<StrandSet> sets = {
      // Counted as stored, the reverse reads would give 78.3461 fail, 4.4971,
      // 36.9183 fail and 92.4014.
      {"reverse_half", 11, 3000, 150, 150, 100, 30, 70, 0.5, 4.6339, "pass"},
      {"all_reverse", 12, 3000, 250, 250, 100, 45, 15, 1.0, 3.9049, "pass"},
      {"mixed_lengths", 14, 3000, 35, 300, 120, 35, 65, 0.5, 21.1679, "warn"},
      {"long", 15, 400, 1200, 2600, 500, 50, 25, 0.5, 75.4879, "fail"},
      // No reverse reads, or reads counted whole: the same either way.
      {"forward_only", 13, 3000, 150, 150, 100, 30, 70, 0.0, 7.0647, "pass"},
      {"short", 16, 3000, 60, 100, 50, 30, 70, 0.5, 8.1259, "pass"},
  };
  TempDir dir;
  std::vector<std::string> args = {"--multiqc", "mq"};
  std::string convert = "cd '" + dir.path() + "'";
  for (const StrandSet& s : sets) {
    const StrandReads reads = strand_reads(s);
    const std::string name = s.name;
    dir.write(name + ".sam", reads.sam);
    dir.write(name + "_fq.fq", reads.fastq);
    dir.write(name + "_stored.fq", reads.stored);
    convert += " && samtools view -b -o " + name + ".bam " + name + ".sam" +
               " && samtools view -O cram,no_ref=1 -o " + name + ".cram " + name + ".sam";
    for (const char* file : {".sam", ".bam", ".cram", "_fq.fq"}) args.push_back(name + file);
  }
  ASSERT_EQ(std::system(convert.c_str()), 0);
  const Output o = run_gcstat(args, dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string stats = slurp(dir.path() + "/mq/" + gcstat::kMultiqcStats);
  for (const StrandSet& s : sets)
    for (const char* file : {".sam", ".bam", ".cram", "_fq"}) {
      const std::string sample = std::string(s.name) + file;
      const std::regex row(
          "\"" + sample +
          "\": \\{[^}]*\"vandu_off_curve\": ([0-9.]+), \"vandu_verdict\": \"(\\w+)\"");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(stats, m, row)) << sample << "\n" << stats;
      EXPECT_NEAR(std::stod(m[1]), s.fastqc, 1e-4) << sample;
      EXPECT_EQ(m[2], s.verdict) << sample;
    }
  for (const StrandSet& s : sets)
    for (const char* file : {".sam", ".bam", ".cram"}) {
      const Output windows = run_gcstat({"-w", "100", std::string(s.name) + file}, dir.path());
      const Output stored =
          run_gcstat({"-w", "100", std::string(s.name) + "_stored.fq"}, dir.path());
      ASSERT_EQ(windows.status, 0) << windows.err;
      EXPECT_EQ(windows.out, stored.out) << s.name << file;
    }
}

// Beside a QC report of the same reads (FastQC's, with its own "% GC"), the
// general statistics keep our columns apart by their titles and join both on
// one row per sample.
TEST(GcstatMultiqcRun, ColumnsApartFromFastqcsOnTheSameRows) {
  if (std::system("command -v multiqc > /dev/null 2>&1 && command -v fastqc > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "multiqc or fastqc is not installed (scripts/setup.sh installs them)";
  TempDir dir;
  std::mt19937 rng(5);
  ::mkdir((dir.path() + "/run").c_str(), 0777);
  ::mkdir((dir.path() + "/qc").c_str(), 0777);
  const std::vector<std::string> samples = {"S1_R1", "S1_R2"};
  for (const std::string& sample : samples) {
    std::string reads;
    for (int r = 0; r < 500; ++r) {
      std::binomial_distribution<int> gc(100, sample == "S1_R1" ? 0.4 : 0.6);
      std::string bases(100, 'A');
      for (int b = 0, g = gc(rng); b < g; ++b) bases[size_t(b) * 97 % 100] = "GC"[b % 2];
      reads += "@r" + std::to_string(r) + "\n" + bases + "\n+\n" + std::string(100, 'I') + "\n";
    }
    dir.write("run/" + sample + ".fastq.gz", testing_support::gzip(reads));
  }
  const Output o =
      run_gcstat({"--multiqc", "mq", "run/S1_R1.fastq.gz", "run/S1_R2.fastq.gz"}, dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  dir.write("mqc.yaml", "no_version_check: true\n");
  const std::string command = "cd " + dir.path() +
                              " && fastqc -q -o qc run/S1_R1.fastq.gz run/S1_R2.fastq.gz > "
                              "qc.log 2>&1 && multiqc -q --no-ansi -c mqc.yaml -o report mq qc > "
                              "multiqc.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0)
      << slurp(dir.path() + "/qc.log") << slurp(dir.path() + "/multiqc.log");

  // The columns' titles, from the report's data: namespace, key, title.
  const std::string headers = dir.path() + "/headers";
  ASSERT_EQ(
      std::system(("python3 -c 'import json, sys\n"
                   "for h in json.load(open(sys.argv[1]))[\"report_general_stats_headers\"]:\n"
                   "    for k, v in h.items(): print(v[\"namespace\"], k, v[\"title\"], "
                   "sep=\"\\t\")' " +
                   dir.path() + "/report/multiqc_data/multiqc_data.json > " + headers)
                      .c_str()),
      0);
  std::map<std::string, std::string> ours;  // key -> title
  std::set<std::string> theirs;
  for (const auto& row : table(slurp(headers))) {
    ASSERT_EQ(row.size(), 3u);
    if (row[0] == "vandu_gcstat")
      ours[row[1]] = row[2];
    else
      theirs.insert(row[2]);
  }
  EXPECT_EQ(theirs.count("% GC"), 1u) << "FastQC's column is there";
  ASSERT_EQ(ours.size(), 5u);
  for (const auto& [key, title] : ours) {
    EXPECT_EQ(theirs.count(title), 0u) << title;
    EXPECT_NE(title.find("(vandu)"), std::string::npos) << key << ": " << title;
  }
  EXPECT_EQ(ours["vandu_gc_percent"], "GC % (vandu)");

  // One row per sample, holding both reports' GC.
  const auto general = table(slurp(dir.path() + "/report/multiqc_data/multiqc_general_stats.txt"));
  ASSERT_EQ(general.size(), 3u);
  const auto column = [&](const std::string& name) {
    const auto& header = general[0];
    return size_t(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const size_t our_gc = column("vandu_gcstat_mqc-generalstats-vandu_gcstat-vandu_gc_percent");
  const size_t their_gc = column("FastQC_mqc-generalstats-fastqc-percent_gc");
  ASSERT_LT(our_gc, general[0].size());
  ASSERT_LT(their_gc, general[0].size());
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(general[i][0], samples[i - 1]);
    ASSERT_EQ(general[i].size(), general[0].size());
    EXPECT_NEAR(std::stod(general[i][our_gc]), std::stod(general[i][their_gc]), 1.0)
        << general[i][0];
  }
}

// ------------------------------------------------------------ tracks

// Over every small record length, window and step: with a step shorter than
// the window the stretches follow each other from 0 to the record's end
// without gap or overlap, each inside its window and the inner ones a step
// wide at the window's centre, and once a window has none no later one has;
// otherwise each window is its own stretch.
TEST(GcstatStretch, StretchesTileEachRecordInsideTheirWindows) {
  for (int64_t length = 1; length <= 40; ++length)
    for (int64_t window = 1; window <= 12; ++window)
      for (int64_t step = 1; step <= 14; ++step) {
        const std::string at = numbered("length ", long(length)) +
                               numbered(" window ", long(window)) + numbered(" step ", long(step));
        const int64_t d = (window - step) / 2;
        int64_t covered = 0;
        bool left_out = false;
        for (int64_t start = 0; start < length; start += step) {
          const int64_t end = std::min(start + window, length);
          const std::optional<gcstat::Stretch> s = gcstat::window_stretch(start, end, window, step);
          if (step >= window) {
            ASSERT_TRUE(s.has_value()) << at;
            EXPECT_EQ(*s, (gcstat::Stretch{start, end})) << at;
            continue;
          }
          if (!s) {
            left_out = true;
            EXPECT_GE(start + d, length) << at << " start " << start;
            continue;
          }
          ASSERT_FALSE(left_out) << at << " start " << start;
          ASSERT_EQ(s->start, covered) << at << " start " << start;
          EXPECT_LT(s->start, s->end) << at << " start " << start;
          EXPECT_LE(start, s->start) << at << " start " << start;
          EXPECT_LE(s->end, end) << at << " start " << start;
          if (start > 0 && s->end < length) {
            EXPECT_EQ(s->start - start, d) << at << " start " << start;
            EXPECT_EQ(s->end - s->start, step) << at << " start " << start;
          }
          covered = s->end;
        }
        if (step < window) {
          EXPECT_EQ(covered, length) << at;
        }
      }
}

// Runs `command` with sh: its standard output and exit status.
Output shell(const std::string& command) {
  Output o;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return o;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) o.out.append(buffer, n);
  const int w = ::pclose(p);
  o.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return o;
}

// Records of random lengths with N runs, soft-masked stretches, a record
// without A/C/G/T and one without bases; names start with `prefix`.
std::string track_fasta(const char* prefix, unsigned seed, int records) {
  std::mt19937 rng(seed);
  std::string text;
  for (int r = 0; r < records; ++r) {
    text += numbered(">", r, "").insert(1, prefix) + " some description\n";
    const int length = r == 1 ? 0 : 1 + int(rng() % 900);
    std::string bases;
    for (int i = 0; i < length; ++i) bases += r == 2 ? 'N' : "ACGTNacgtGGCC"[rng() % 13];
    if (r > 2 && length > 200) bases.replace(50, 80, std::string(80, 'N'));
    for (size_t i = 0; i < bases.size(); i += 61) text += bases.substr(i, 61) + "\n";
  }
  return text;
}

// The first python3 that has the pyBigWig module, or "".
std::string python_with_pybigwig() {
  for (const char* python : {"python3", "/usr/bin/python3"})
    if (shell(std::string(python) + " -c 'import pyBigWig' 2>/dev/null").status == 0) return python;
  return "";
}

// The bigWig read back holds the records of the files in order with their
// lengths, and the intervals of each are the bedGraph's rows.
TEST(GcstatTracks, BigWigHoldsTheBedGraphRows) {
  const std::string python = python_with_pybigwig();
  if (python.empty()) GTEST_SKIP() << "no python3 with the pyBigWig module here";
  TempDir dir;
  dir.write("a.fa", track_fasta("a", 11, 12));
  dir.write("b.fa", track_fasta("b", 12, 9));
  dir.write("read.py",
            "import sys, pyBigWig\n"
            "b = pyBigWig.open(sys.argv[1])\n"
            "for c, n in b.chroms().items():\n"
            "    print('#%s\\t%d' % (c, n))\n"
            "    for s, e, v in b.intervals(c) or ():\n"
            "        print('%s\\t%d\\t%d\\t%.4f' % (c, s, e, v))\n");
  const auto records = table(run_gcstat({"-r", "a.fa", "b.fa"}, dir.path()).out);
  struct Shape {
    const char *window, *step;
  };
  for (const Shape shape :
       {Shape{"50", "20"}, Shape{"64", "64"}, Shape{"7", "11"}, Shape{"9", "2"}}) {
    const std::string at = std::string("-w ") + shape.window + " -s " + shape.step;
    const Output bedgraph =
        run_gcstat({"-w", shape.window, "-s", shape.step, "a.fa", "b.fa"}, dir.path());
    ASSERT_EQ(bedgraph.status, 0) << at;
    const auto rows = table(bedgraph.out);
    std::string expected;
    for (size_t i = 1; i < records.size(); ++i) {
      if (records[i][2] == "0") continue;  // no bases: no place in a track
      expected += "#" + records[i][1] + "\t" + records[i][2] + "\n";
      for (const auto& row : rows)
        if (row[0] == records[i][1])
          expected += row[0] + "\t" + row[1] + "\t" + row[2] + "\t" + row[3] + "\n";
    }
    const Output bw = run_gcstat(
        {"-w", shape.window, "-s", shape.step, "-o", "t.bw", "a.fa", "b.fa"}, dir.path());
    EXPECT_EQ(bw.out, "") << at;
    EXPECT_EQ(bw.err, "") << at;
    EXPECT_EQ(bw.status, 0) << at;
    const Output back = shell("cd " + dir.path() + " && " + python + " read.py t.bw");
    EXPECT_EQ(back.status, 0) << at;
    EXPECT_EQ(back.out, expected) << at;
    EXPECT_GT(rows.size(), 20u) << at;
  }
}

// A bigWig that cannot be made leaves no file behind: one line names the
// reason, status 1.
TEST(GcstatTracks, RefusedBigWigLeavesNoFile) {
  struct Case {
    std::vector<std::string> files;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {{"gat.fa", "two_records.fa", "gat.fa"},
       "record name 'r' occurs twice; a bigWig holds each name once"},
      {{"dup.fa"}, "record name 'x' occurs twice; a bigWig holds each name once"},
      {{"empty.fa", "nobases.fa"}, "no record has bases; a bigWig needs one"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("gat.fa", slurp(data_path("gat.fa")));
    dir.write("two_records.fa", slurp(data_path("two_records.fa")));
    dir.write("dup.fa", ">x\nACGT\n>y\nGG\n>x other\nTT\n");
    dir.write("empty.fa", "");
    dir.write("nobases.fa", ">e\n>f\n");
    std::vector<std::string> args = {"-w", "2", "-o", "t.bw"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const Output o = run_gcstat(args, dir.path());
    EXPECT_EQ(o.out, "") << c.reason;
    const std::string empty_warning = c.files[0] == "empty.fa" ? no_records("empty.fa") : "";
    EXPECT_EQ(o.err, empty_warning + "vandu_gcstat: t.bw: " + c.reason + "\n");
    EXPECT_EQ(o.status, 1) << c.reason;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/t.bw")) << c.reason;
  }
}

// A BGZF sink given pieces of every size around a block's: the file is a
// chain of members, each with its size in the "BC" field, at most 64 KiB, of
// at most 65280 bytes of text, ending with the empty end-of-file member; the
// members inflate to the text written.
TEST(GcstatTracks, BgzfSinkWritesWholeMembersOfTheText) {
  const std::vector<std::vector<size_t>> cases = {{},
                                                  {1},
                                                  {65279, 1},
                                                  {65280},
                                                  {65281},
                                                  {0, 65280, 0},
                                                  {3, 65279},
                                                  {200000, 7, 65280},
                                                  {70000, 70000, 5},
                                                  {65280 * 3 + 11}};
  std::mt19937 rng(3);
  for (const std::vector<size_t>& pieces : cases) {
    TempDir dir;
    const std::string path = dir.path() + "/t.gz";
    std::string text;
    {
      gcstat::Sink sink(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), "t.gz", true,
                        true);
      for (const size_t n : pieces) {
        std::string piece(n, '\0');
        for (char& c : piece) c = "ACGT\tN\n0123456789"[rng() % 17];  // compresses a little
        sink.write(piece);
        text += piece;
      }
      ASSERT_TRUE(sink.close());
    }
    const std::string bytes = slurp(path);
    std::string inflated;
    size_t at = 0, members = 0;
    std::string last;
    while (at < bytes.size()) {
      ASSERT_GE(bytes.size() - at, 28u) << at;
      ASSERT_EQ(bytes.substr(at, 4), std::string("\x1f\x8b\x08\x04", 4)) << at;
      ASSERT_EQ(bytes.substr(at + 10, 6), std::string("\x06\x00\x42\x43\x02\x00", 6)) << at;
      const size_t size = (uint8_t(bytes[at + 16]) | uint8_t(bytes[at + 17]) << 8) + 1;
      ASSERT_LE(at + size, bytes.size()) << at;
      last = bytes.substr(at, size);
      z_stream z{};
      ASSERT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
      std::string out(size_t(65536), '\0');
      z.next_in = reinterpret_cast<Bytef*>(last.data());
      z.avail_in = uInt(last.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = uInt(out.size());
      EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << at;
      EXPECT_EQ(z.avail_in, 0u) << at;  // the member is exactly its stated size
      EXPECT_LE(z.total_out, 65280u) << at;
      inflated.append(out, 0, z.total_out);
      inflateEnd(&z);
      at += size;
      ++members;
    }
    EXPECT_EQ(inflated, text);
    EXPECT_EQ(last, std::string("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00\x42\x43\x02\x00"
                                "\x1b\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                                28));
    EXPECT_EQ(members, (text.size() + 65279) / 65280 + 1) << text.size();
  }
}

// -o NAME.gz writes BGZF: gzip -dc gives the plain table back for every kind
// of table, and tabix indexes a bedGraph and finds a region's rows in it.
TEST(GcstatTracks, BgzfOutputForGzipAndTabix) {
  if (shell("command -v tabix >/dev/null 2>&1").status != 0)
    GTEST_SKIP() << "tabix is not installed here";
  TempDir dir;
  // Enough rows for several BGZF blocks.
  dir.write("g.fa", track_fasta("chr", 21, 400));
  const std::vector<std::vector<std::string>> modes = {
      {}, {"-r"}, {"-H"}, {"-w", "10", "-s", "4"}, {"-w", "10", "--window-table"}};
  for (const auto& mode : modes) {
    std::vector<std::string> plain_args = mode, gz_args = mode;
    plain_args.push_back("g.fa");
    gz_args.insert(gz_args.end(), {"-o", "t.tsv.gz", "g.fa"});
    const Output plain = run_gcstat(plain_args, dir.path());
    const Output gz = run_gcstat(gz_args, dir.path());
    const std::string at = mode.empty() ? "files" : mode[0];
    EXPECT_EQ(gz.out, "") << at;
    EXPECT_EQ(gz.err, plain.err) << at;
    EXPECT_EQ(gz.status, 0) << at;
    const std::string bytes = slurp(dir.path() + "/t.tsv.gz");
    // A BGZF member: gzip with the extra field "BC" that gives the block size.
    ASSERT_GT(bytes.size(), 28u) << at;
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x1f\x8b\x08\x04", 4)) << at;
    EXPECT_EQ(bytes.substr(12, 2), "BC") << at;
    EXPECT_EQ(shell("gzip -dc " + dir.path() + "/t.tsv.gz").out, plain.out) << at;
  }

  const Output plain = run_gcstat({"-w", "10", "-s", "4", "g.fa"}, dir.path());
  ASSERT_GT(plain.out.size(), size_t(200) << 10);
  const Output gz = run_gcstat({"-w", "10", "-s", "4", "-o", "g.bedgraph.gz", "g.fa"}, dir.path());
  ASSERT_EQ(gz.status, 0);
  const std::string bg = dir.path() + "/g.bedgraph.gz";
  ASSERT_EQ(shell("tabix -p bed " + bg + " 2>&1").status, 0);
  EXPECT_TRUE(std::filesystem::exists(bg + ".tbi"));
  // chr7:101-300 (1-based, inclusive): the rows that overlap [100, 300).
  std::string expected;
  for (const auto& row : table(plain.out))
    if (row[0] == "chr7" && std::stoll(row[1]) < 300 && std::stoll(row[2]) > 100)
      expected += row[0] + "\t" + row[1] + "\t" + row[2] + "\t" + row[3] + "\n";
  ASSERT_NE(expected, "");
  EXPECT_EQ(shell("tabix " + bg + " chr7:101-300").out, expected);
  EXPECT_EQ(shell("tabix -l " + bg).out.substr(0, 10), "chr0\nchr3\n");
}

// ------------------------------------------------------------ archives

// Random FASTA text: `records` records of 0 to 300 bases, some of them N.
std::string random_fasta(int records, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  for (int r = 0; r < records; ++r) {
    text += numbered(">s", r, "\n");
    const int length = int(rng() % 301);
    for (int i = 0; i < length; ++i) {
      text += "ACGTNacgt"[rng() % 9];
      if (i % 60 == 59 || i == length - 1) text += '\n';
    }
  }
  return text;
}

// A folder of many small sequence files (FASTA and FASTQ, some gzip- or
// zstd-compressed, one empty, one under a name past tar's 100 bytes) with two
// files among them that are no sequence text, and the list of all of them in
// archive order (`list`).
struct Genomes {
  TempDir dir;
  std::vector<std::string> sequences;  // the sequence files, in order
  std::vector<std::string> others;     // README, MD5SUMS
  Genomes(int count) {
    std::filesystem::create_directories(dir.path() + "/g/" + std::string(120, 'd'));
    std::string list;
    for (int i = 0; i < count; ++i) {
      std::string name = numbered("g/m", 1000 + i, i % 2 ? ".fa" : ".fq");
      if (i == 7) name = "g/" + std::string(120, 'd') + "/" + std::string(90, 'n') + ".fa";
      const std::string text = i == 3 ? ""
                               : i % 2
                                   ? random_fasta(1 + i % 9, unsigned(i))
                                   : testing_support::random_reads(1 + i % 7, unsigned(i), false);
      if (i % 5 == 1) {
        name += ".gz";
        dir.write(name, testing_support::gzip(text));
      } else {
        dir.write(name, text);
      }
      if (i % 11 == 4 && i % 5 != 1) {
        EXPECT_EQ(std::system(("cd '" + dir.path() + "' && zstd -q --rm " + name).c_str()), 0);
        name += ".zst";
      }
      sequences.push_back(name);
      list += name + "\n";
      if (i == count / 2) {
        for (const char* other : {"g/README", "g/MD5SUMS"}) {
          dir.write(other, std::string("notes on ") + other + "\n");
          others.push_back(other);
          list += std::string(other) + "\n";
        }
      }
    }
    dir.write("list", list);
  }
  // Runs a command in the folder.
  void make(const std::string& command) const {
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && " + command).c_str()), 0) << command;
  }
};

// What a run over an archive must print: the run over its member files, each
// named ARCHIVE:MEMBER (tables with a header name files in their first
// column; bedGraph rows name records only), and one warning naming the
// members left out.
Output as_members(const Output& direct, const std::string& archive, const Genomes& g, bool header) {
  Output want = direct;
  want.out.clear();
  std::istringstream rows(direct.out);
  bool first = true;
  for (std::string line; std::getline(rows, line); first = false)
    want.out += (header && !first ? archive + ":" : "") + line + "\n";
  for (const std::string& m : g.sequences) {
    const std::string from = "vandu_gcstat: " + m + ":";
    for (size_t at = 0; (at = want.err.find(from, at)) != std::string::npos; at += from.size())
      want.err.replace(at, from.size(), "vandu_gcstat: " + archive + ":" + m + ":");
  }
  want.err +=
      "vandu_gcstat: " + archive + ": warning: members without FASTA or FASTQ text left out: ";
  for (size_t i = 0; i < g.others.size(); ++i) want.err += (i ? ", " : "") + g.others[i];
  want.err += "\n";
  return want;
}

// Tar archives (GNU and pax forms, plain and compressed with each format) and
// zip archives give, member by member, the rows their files give, in every
// mode and with any number of threads.
TEST(GcstatArchives, MembersGiveTheirFilesRows) {
  Genomes g(240);
  g.make("tar --format=gnu -cf gnu.tar -T list && tar --format=pax -cf pax.tar -T list");
  g.make(
      "gzip -c gnu.tar > gnu.tar.gz && zstd -q -c pax.tar > pax.tar.zst && "
      "xz -c gnu.tar > gnu.tar.xz && bzip2 -c pax.tar > pax.tar.bz2");
  g.make("zip -q all.zip -@ < list && gzip -c all.zip > all.zip.gz");
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-r"}, {"-H"}, {"-w", "50", "-s", "20"}}) {
    const bool header = !(mode.size() > 0 && mode[0] == "-w");
    std::vector<std::string> args = mode;
    args.insert(args.end(), g.sequences.begin(), g.sequences.end());
    const Output direct = run_gcstat(args, g.dir.path());
    ASSERT_EQ(direct.status, 0) << direct.err;
    const std::string at = mode.empty() ? "files" : mode[0];
    // Every form in the files mode; the other modes on two of them.
    std::vector<const char*> archives = {"gnu.tar.xz", "all.zip"};
    if (mode.empty())
      archives = {"gnu.tar",    "pax.tar",     "gnu.tar.gz", "pax.tar.zst",
                  "gnu.tar.xz", "pax.tar.bz2", "all.zip",    "all.zip.gz"};
    for (const char* archive : archives) {
      args = mode;
      args.push_back(archive);
      const Output want = as_members(direct, archive, g, header);
      const Output got = run_gcstat(args, g.dir.path());
      EXPECT_EQ(got.out, want.out) << archive << " " << at;
      EXPECT_EQ(got.err, want.err) << archive << " " << at;
      EXPECT_EQ(got.status, 0) << archive << " " << at;
    }
    // Archives read at the same time keep their order.
    args = mode;
    for (const char* archive : {"-j", "3", "gnu.tar.xz", "all.zip", "pax.tar.zst"})
      args.push_back(archive);
    const Output got = run_gcstat(args, g.dir.path());
    std::string want_out, want_err;
    for (const char* archive : {"gnu.tar.xz", "all.zip", "pax.tar.zst"}) {
      const Output one = as_members(direct, archive, g, header);
      want_out += header && !want_out.empty() ? one.out.substr(one.out.find('\n') + 1) : one.out;
      want_err += one.err;
    }
    EXPECT_EQ(got.out, want_out) << at;
    EXPECT_EQ(got.err, want_err) << at;
  }
}

// The members of one archive read on several threads (short ones held in
// memory, long ones through a pipe as they are split) give, byte for byte,
// what one thread gives, in every mode and in the picture.
TEST(GcstatArchives, MembersOnThreadsAsOnOne) {
  TempDir dir;
  std::string list;
  size_t longest = 0;
  for (int i = 0; i < 40; ++i) {
    std::string name = "m";
    name += std::to_string(i);
    name += i % 3 ? ".fq" : ".fq.gz";
    // Every tenth member is longer than a member held in memory.
    const std::string text =
        testing_support::random_reads(i % 10 == 4 ? 30000 : 20 + i, unsigned(i), false);
    dir.write(name, i % 3 ? text : testing_support::gzip(text));
    if (i % 3) longest = std::max(longest, text.size());
    list += name + "\n";
  }
  ASSERT_GT(longest, archives::MemberOptions{}.member_room);
  dir.write("notes.txt", "no sequence\n");
  dir.write("list", list + "notes.txt\n");
  ASSERT_EQ(
      std::system(("cd '" + dir.path() + "' && tar -cf a.tar -T list && gzip -k a.tar").c_str()),
      0);
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-r"}, {"-H"}, {"-w", "30", "--window-table"}}) {
    for (const char* archive : {"a.tar", "a.tar.gz"}) {
      std::vector<std::string> args = mode;
      for (const std::string a : {"--plot", "p.svg", archive}) args.push_back(a);
      args.insert(args.begin(), {"-j", "1"});
      const Output one = run_gcstat(args, dir.path());
      const std::string picture = testing_support::slurp(dir.path() + "/p.svg");
      ASSERT_EQ(one.status, 0) << one.err;
      if (mode.empty()) {  // every member once, in archive order
        std::string names;
        std::istringstream rows(one.out);
        std::string line;
        for (std::getline(rows, line); std::getline(rows, line);)
          names += line.substr(0, line.find('\t')) + "\n";
        std::string want;
        for (int i = 0; i < 40; ++i)
          want +=
              std::string(archive) + ":m" + std::to_string(i) + (i % 3 ? ".fq" : ".fq.gz") + "\n";
        EXPECT_EQ(names, want);
      }
      args[1] = "4";
      const Output four = run_gcstat(args, dir.path());
      EXPECT_EQ(four.out, one.out) << archive;
      EXPECT_EQ(four.err, one.err) << archive;
      EXPECT_EQ(four.status, 0) << archive;
      EXPECT_EQ(testing_support::slurp(dir.path() + "/p.svg"), picture) << archive;
    }
  }
}

// MultiQC names an archive's members by the archive and the member, as QC
// reports shorten file names.
TEST(GcstatArchives, MultiqcSamplesNameArchiveAndMember) {
  Genomes g(3);
  g.make("tar -cJf batch.tar.xz -T list");
  const Output o = run_gcstat({"--multiqc", "mq", "batch.tar.xz"}, g.dir.path());
  EXPECT_EQ(o.status, 0);
  const std::string stats = slurp(g.dir.path() + "/mq/" + gcstat::kMultiqcStats);
  for (const char* sample : {"\"batch.tar:m1000\"", "\"batch.tar:m1001\"", "\"batch.tar:m1002\""})
    EXPECT_NE(stats.find(sample), std::string::npos) << sample << "\n" << stats;
}

struct ArchiveErrorCase {
  const char* name;
  const char* make;  // a shell command in the folder of Genomes(6)
  std::vector<std::string> args;
  std::string out_rows;  // rows after the header, ARCHIVE: names as given
  std::string err;
  // A damaged compressed container gives garbled text up to where its damage
  // shows, and how far that is depends on how far ahead it was read: then
  // only the reason in the last message (`err`) and the status are held.
  bool garbled = false;
};

// A damaged container or archive fails the archive, after the members read
// before the damage; a damaged member fails alone and the others go on.
const ArchiveErrorCase kArchiveErrors[] = {
    // a member cut by the container's end fails with the container's reason
    {"truncated_xz_container",
     "tar -cJf a.tar.xz -T list && head -c 300 a.tar.xz > cut.tar.xz",
     {"cut.tar.xz"},
     "cut.tar.xz:g/m1000.fq\tFASTQ",
     "vandu_gcstat: cut.tar.xz:g/m1001.fa.gz: truncated xz data\n"},
    {"truncated_before_a_member",
     "tar -cf a.tar g/m1000.fq && xz -c a.tar | head -c 60 > cut.tar.xz",
     {"cut.tar.xz"},
     "",
     "vandu_gcstat: cut.tar.xz: truncated xz data\n"},
    {"corrupt_gzip_container",
     "tar -czf a.tgz -T list && printf 'XXXXXXXX' | dd of=a.tgz bs=1 seek=200 conv=notrunc "
     "2>/dev/null",
     {"a.tgz"},
     "",
     ": corrupt gzip data\n",
     true},
    {"tar_cut_inside_a_member",
     "tar -cf a.tar g/m1000.fq g/m1002.fq && head -c 612 a.tar > cut.tar",
     {"cut.tar"},
     "",
     "vandu_gcstat: cut.tar:g/m1000.fq: corrupt tar archive\n"},
    {"damaged_second_header",
     "tar -cf a.tar g/m1000.fq g/m1002.fq && printf 'XXXX' | dd of=a.tar bs=1 seek=$((512 + "
     "$(stat -c %s g/m1000.fq | awk '{print int(($1 + 511) / 512) * 512}') + 10)) conv=notrunc "
     "2>/dev/null",
     {"a.tar"},
     "a.tar:g/m1000.fq\tFASTQ",
     "vandu_gcstat: a.tar: corrupt tar archive\n"},
    {"corrupt_gzip_member_alone",
     "printf 'not gzip at all' | gzip -c | head -c 20 > g/bad.fa.gz && tar -cf a.tar g/m1000.fq "
     "g/bad.fa.gz g/m1002.fq",
     {"a.tar"},
     "a.tar:g/m1000.fq\tFASTQ\na.tar:g/m1002.fq\tFASTQ",
     "vandu_gcstat: a.tar:g/bad.fa.gz: truncated gzip data\n"},
    {"zip_cut_short",
     "zip -q a.zip -@ < list && head -c 400 a.zip > cut.zip",
     {"cut.zip"},
     "",
     "vandu_gcstat: cut.zip: corrupt zip archive\n"},
    {"archive_and_file_go_on",
     "tar -cJf a.tar.xz -T list && head -c 300 a.tar.xz > cut.tar.xz",
     {"cut.tar.xz", "g/m1000.fq"},
     "cut.tar.xz:g/m1000.fq\tFASTQ\ng/m1000.fq\tFASTQ",
     "vandu_gcstat: cut.tar.xz:g/m1001.fa.gz: truncated xz data\n"},
};

class GcstatArchiveErrors : public ::testing::TestWithParam<ArchiveErrorCase> {};

TEST_P(GcstatArchiveErrors, FailOneLineStatusOne) {
  const ArchiveErrorCase& c = GetParam();
  Genomes g(6);
  g.make(c.make);
  const Output o = run_gcstat(c.args, g.dir.path());
  // Only the rows' names and formats are compared: their counts are those of
  // the member files, checked above.
  std::string rows;
  for (const auto& row : table(o.out))
    if (row[0] != "file") rows += (rows.empty() ? "" : "\n") + row[0] + "\t" + row[1];
  EXPECT_EQ(o.status, 1);
  if (c.garbled) {
    const size_t last = o.err.rfind('\n', o.err.size() - 2) + 1;  // npos + 1: the first line
    const std::string subject = "vandu_gcstat: " + c.args[0];  // the archive, or one of its members
    EXPECT_EQ(o.err.compare(last, subject.size(), subject), 0) << o.err;
    EXPECT_TRUE(o.err.size() >= c.err.size() &&
                o.err.compare(o.err.size() - c.err.size(), c.err.size(), c.err) == 0)
        << o.err;
    return;
  }
  EXPECT_EQ(rows, c.out_rows);
  EXPECT_EQ(o.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, GcstatArchiveErrors, ::testing::ValuesIn(kArchiveErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ tables out and merge

struct TableOutputCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::pair<Mode, std::string>> tables;  // empty: a usage error
  const char* reason;
};

// clang-format off
const std::vector<TableOutputCase> kTableOutputCases = {
    {"mode_table_alone", {"a.fa"}, {{Mode::files, ""}}, ""},
    {"outs_alone_leave_standard_output_empty", {"--files-out", "f", "--hist-out", "h", "a.fa"}, {{Mode::files, "f"}, {Mode::histogram, "h"}}, ""},
    {"asked_mode_still_on_standard_output", {"-r", "--files-out", "f", "a.fa"}, {{Mode::records, ""}, {Mode::files, "f"}}, ""},
    {"window_needed_for_windows_out", {"-w", "5", "--windows-out", "w.bw", "--files-out", "f", "a.fa"}, {{Mode::files, "f"}, {Mode::windows, "w.bw"}}, ""},
    {"windows_on_standard_output_beside_outs", {"-w", "5", "--files-out", "f", "a.fa"}, {{Mode::windows, ""}, {Mode::files, "f"}}, ""},
    {"mode_table_to_its_own_out", {"-H", "--hist-out", "h", "a.fa"}, {{Mode::histogram, "h"}}, ""},
    {"output_and_outs", {"-o", "t.tsv.gz", "--records-out", "r", "a.fa"}, {{Mode::files, "t.tsv.gz"}, {Mode::records, "r"}}, ""},
    {"table_twice", {"-H", "-o", "x", "--hist-out", "h", "a.fa"}, {}, "-o and --hist-out write the same table"},
    {"path_twice", {"-r", "-o", "x", "--files-out", "x", "a.fa"}, {}, "-o and --files-out both write to x"},
    {"standard_output_twice", {"-r", "--files-out", "-", "a.fa"}, {}, "the per-record table and --files-out both write to standard output"},
    {"plot_over_a_table", {"--plot", "f", "--files-out", "f", "a.fa"}, {}, "--files-out and --plot both write to f"},
    {"windows_out_without_window", {"--windows-out", "w", "a.fa"}, {}, "--windows-out needs -w"},
    {"bigwig_of_files", {"--files-out", "f.bw", "a.fa"}, {}, "--files-out f.bw: a bigWig track needs -w"},
    {"empty_name", {"--files-out", "", "a.fa"}, {}, "--files-out needs a file name"},
};
// clang-format on

class GcstatTableOutputs : public ::testing::TestWithParam<TableOutputCase> {};

TEST_P(GcstatTableOutputs, WhereEachTableGoes) {
  const TableOutputCase& c = GetParam();
  const auto parsed = gcstat::parse_options(c.args);
  if (c.tables.empty()) {
    const auto* e = std::get_if<gcstat::Exit>(&parsed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, 2);
    expect_usage_error(e->err, c.reason);
    return;
  }
  const auto* o = std::get_if<gcstat::Options>(&parsed);
  ASSERT_NE(o, nullptr) << std::get<gcstat::Exit>(parsed).err;
  std::vector<std::pair<Mode, std::string>> got;
  for (const gcstat::TableOutput& t : o->tables) got.emplace_back(t.table, t.path);
  EXPECT_EQ(got, c.tables);
}

INSTANTIATE_TEST_SUITE_P(Cases, GcstatTableOutputs, ::testing::ValuesIn(kTableOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return "(cannot open " + path + ")";
  std::string text;
  char buffer[1 << 16];
  for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  gzclose(f);
  return text;
}

// Every table from one read is what the run of each mode alone writes, on one
// thread and on several.
TEST(GcstatTables, EveryTableInOnePassIsWhatEachModeWrites) {
  Genomes g(40);
  const std::string& d = g.dir.path();
  struct Alone {
    std::vector<std::string> mode;
    const char* out;  // the option writing that table
    const char* file;
  };
  const std::vector<Alone> alone = {{{}, "--files-out", "f.tsv"},
                                    {{"-r"}, "--records-out", "r.tsv.gz"},
                                    {{"-H"}, "--hist-out", "h.tsv"},
                                    {{"-w", "50", "-s", "20"}, "--windows-out", "w.bedGraph"}};
  for (const char* threads : {"1", "3"}) {
    std::vector<std::string> args = {"-j", threads, "-w", "50", "-s", "20", "--plot", "p.svg"};
    for (const Alone& a : alone) args.insert(args.end(), {a.out, a.file});
    args.insert(args.end(), g.sequences.begin(), g.sequences.end());
    const Output all = run_gcstat(args, d);
    EXPECT_EQ(all.out, "") << threads;
    EXPECT_EQ(all.status, 0) << all.err;
    for (const Alone& a : alone) {
      std::vector<std::string> one = a.mode;
      if (a.mode.empty()) one = {"--plot", "direct.svg"};
      one.insert(one.end(), g.sequences.begin(), g.sequences.end());
      const Output want = run_gcstat(one, d);
      ASSERT_EQ(want.status, 0) << want.err;
      EXPECT_EQ(all.err, want.err) << a.out;  // the files' warnings, once
      EXPECT_EQ(gunzip(d + "/" + a.file), want.out) << a.out << " -j " << threads;
    }
    // With -w the picture is of the windows, whichever tables are written.
    std::vector<std::string> windows = {"-w", "50", "-s", "20", "--plot", "direct.svg"};
    windows.insert(windows.end(), g.sequences.begin(), g.sequences.end());
    ASSERT_EQ(run_gcstat(windows, d).status, 0);
    EXPECT_EQ(slurp(d + "/p.svg"), slurp(d + "/direct.svg")) << threads;
  }
}

// Writes a histogram table of the given files, `records` in bin 40 + i of
// the i-th file and the rest in bin 60.
std::string histogram_table(const std::vector<std::string>& files, int records) {
  std::string text(gcstat::kHistogramHeader);
  for (size_t i = 0; i < files.size(); ++i) {
    gcstat::Bins bins{}, curve{};
    bins[40 + i] = records;
    bins[60] = 0.5;
    gcstat::append_histogram_rows(text, files[i], bins, curve);
  }
  return text;
}

// Shards of a set of files, each run with every table out, merge into the
// run over all the files, byte for byte; the plot and MultiQC files drawn
// from the tables do not depend on how the files were sharded.
TEST(GcstatMerge, ShardsMergeIntoTheRunOverAllFiles) {
  Genomes g(200);
  const std::string& d = g.dir.path();
  auto outs = [](const std::string& prefix) {
    return std::vector<std::string>{"-w",
                                    "40",
                                    "--window-table",
                                    "--files-out",
                                    prefix + "f.tsv",
                                    "--records-out",
                                    prefix + "r.tsv.gz",
                                    "--hist-out",
                                    prefix + "h.tsv",
                                    "--windows-out",
                                    prefix + "w.tsv"};
  };
  std::vector<std::string> args = outs("all.");
  args.insert(args.end(), g.sequences.begin(), g.sequences.end());
  const Output direct = run_gcstat(args, d);
  ASSERT_EQ(direct.status, 0) << direct.err;
  std::map<std::string, std::vector<std::string>> shards;  // kind -> its shard tables
  for (size_t s = 0; s < 10; ++s) {
    const std::string prefix = "s" + std::to_string(s) + ".";
    args = outs(prefix);
    args.insert(args.end(), g.sequences.begin() + long(20 * s),
                g.sequences.begin() + long(20 * s + 20));
    ASSERT_EQ(run_gcstat(args, d).status, 0) << s;
    for (const char* kind : {"f.tsv", "r.tsv.gz", "h.tsv", "w.tsv"})
      shards[kind].push_back(prefix + kind);
  }
  for (const auto& [kind, tables] : shards) {
    std::vector<std::string> merge = {"merge"};
    merge.insert(merge.end(), tables.begin(), tables.end());
    const Output merged = run_gcstat(merge, d);
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.err, "");
    EXPECT_EQ(merged.out, gunzip(d + "/all." + kind)) << kind;
  }
  // --sum of the shards is the sum of the one table, and -o writes BGZF for .gz.
  std::vector<std::string> sum = {"merge", "--sum", "-o", "sum.tsv.gz"};
  sum.insert(sum.end(), shards["h.tsv"].begin(), shards["h.tsv"].end());
  EXPECT_EQ(run_gcstat(sum, d).status, 0);
  const Output sum_all = run_gcstat({"merge", "--sum", "all.h.tsv"}, d);
  EXPECT_EQ(gunzip(d + "/sum.tsv.gz"), sum_all.out);
  EXPECT_EQ(slurp(d + "/sum.tsv.gz").substr(12, 4), std::string("BC\x02\x00", 4));  // a BGZF block
  std::vector<std::string> plot = {"plot", "-o", "shards.svg", "--multiqc", "mq_shards"};
  plot.insert(plot.end(), shards["h.tsv"].begin(), shards["h.tsv"].end());
  EXPECT_EQ(run_gcstat(plot, d).status, 0);
  EXPECT_EQ(run_gcstat({"plot", "-o", "all.svg", "--multiqc", "mq_all", "all.h.tsv"}, d).status, 0);
  EXPECT_EQ(slurp(d + "/shards.svg"), slurp(d + "/all.svg"));
  for (const char* f : {gcstat::kMultiqcDistribution, gcstat::kMultiqcStats})
    EXPECT_EQ(slurp(d + "/mq_shards/" + f), slurp(d + "/mq_all/" + f)) << f;
}

// The sum of histograms, the curve made for the sum, and what plot draws of
// tables: one series per file with the records the table gives.
TEST(GcstatMerge, SumAndPlotOfSmallTables) {
  TempDir dir;
  dir.write("a.tsv", histogram_table({"x.fa", "y.fa"}, 10));
  dir.write("b.tsv", histogram_table({"z.fa"}, 4));
  const Output sum = run_gcstat({"merge", "--sum", "a.tsv", "b.tsv"}, dir.path());
  EXPECT_EQ(sum.status, 0) << sum.err;
  gcstat::Bins bins{};
  bins[40] = 10 + 4;  // x.fa and z.fa
  bins[41] = 10;
  bins[60] = 1.5;
  std::string want(gcstat::kHistogramHeader);
  gcstat::append_histogram_rows(want, "all", bins,
                                gcstat::GcDistribution::of_bins(bins).reference().curve);
  EXPECT_EQ(sum.out, want);
  EXPECT_EQ(gcstat::GcDistribution::of_bins(bins).counted(), 26);  // 25.5 records, rounded

  const Output drawn = run_gcstat({"plot", "-o", "p.svg", "a.tsv", "b.tsv"}, dir.path());
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  const std::string svg = slurp(dir.path() + "/p.svg");
  for (const char* legend : {"x.fa: 11 records", "y.fa: 11 records", "z.fa: 5 records"})
    EXPECT_NE(svg.find(legend), std::string::npos) << legend;
}

struct MergeErrorCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> tables;  // written into the folder
  std::vector<std::string> args;                            // before -o out.tsv
  const char* err;
  int status;
};

const std::string kFilesTable = std::string(gcstat::kFilesHeader) +
                                "x.fa\tFASTA\t1\t4\t2\t2\t50.0000\n"
                                "y.fa\tFASTA\t1\t4\t1\t3\t25.0000\n";

// clang-format off
const std::vector<MergeErrorCase> kMergeErrorCases = {
    {"another_kind", {{"a.tsv", kFilesTable}, {"b.tsv", histogram_table({"z.fa"}, 1)}}, {"merge", "a.tsv", "b.tsv"},
     "vandu_gcstat: b.tsv:1: a histogram table, where a.tsv is a per-file table\n", 1},
    {"cut_inside_a_row", {{"a.tsv", kFilesTable.substr(0, kFilesTable.size() - 5)}}, {"merge", "a.tsv"},
     "vandu_gcstat: a.tsv:3: the table ends inside a row (cut short?)\n", 1},
    {"header_cut_before_its_line_end", {{"a.tsv", std::string(gcstat::kFilesHeader.substr(0, gcstat::kFilesHeader.size() - 1))}}, {"merge", "a.tsv"},
     "vandu_gcstat: a.tsv:1: the table ends inside a row (cut short?)\n", 1},
    {"file_in_two_shards", {{"a.tsv", kFilesTable}, {"b.tsv", kFilesTable.substr(0, kFilesTable.find("y.fa"))}}, {"merge", "a.tsv", "b.tsv"},
     "vandu_gcstat: b.tsv:2: x.fa is also in a.tsv\n", 1},
    {"row_of_other_fields", {{"a.tsv", kFilesTable + "z.fa\t1\t2\n"}}, {"merge", "a.tsv"},
     "vandu_gcstat: a.tsv:4: a row of 3 fields, where the table has 7\n", 1},
    {"histogram_cut_at_a_row_end", {{"a.tsv", [] { std::string t = histogram_table({"x.fa"}, 1); return t.substr(0, t.find("x.fa\t50\t")); }()}}, {"merge", "a.tsv"},
     "vandu_gcstat: a.tsv:51: the histogram of x.fa ends at percent 50\n", 1},
    {"histogram_rows_out_of_order", {{"a.tsv", [] { std::string t = histogram_table({"x.fa"}, 1); return t.replace(t.find("x.fa\t7\t"), 7, "x.fa\t8\t"); }()}}, {"merge", "a.tsv"},
     "vandu_gcstat: a.tsv:9: not the row of percent 7 of x.fa\n", 1},
    {"not_a_table", {{"a.bedGraph", "chr1\t0\t10\t50.0000\n"}}, {"merge", "a.bedGraph"},
     "vandu_gcstat: a.bedGraph:1: not a table of vandu_gcstat\n", 1},
    {"empty_file", {{"a.tsv", ""}}, {"merge", "a.tsv"},
     "vandu_gcstat: a.tsv:1: empty, not a table of vandu_gcstat\n", 1},
    {"missing_table", {}, {"merge", "a.tsv"},
     "vandu_gcstat: a.tsv: cannot read: No such file or directory\n", 1},
    {"truncated_gzip_table", {{"a.tsv.gz", testing_support::gzip(kFilesTable).substr(0, 30)}}, {"merge", "a.tsv.gz"},
     "vandu_gcstat: a.tsv.gz: truncated gzip data\n", 1},
    {"sum_of_files_tables", {{"a.tsv", kFilesTable}}, {"merge", "--sum", "a.tsv"},
     "vandu_gcstat: a.tsv: --sum adds histograms; this is a per-file table\n", 1},
    {"plot_of_files_tables", {{"a.tsv", kFilesTable}}, {"plot", "-o", "p.svg", "a.tsv"},
     "vandu_gcstat: a.tsv:1: a per-file table; plot draws histogram tables\n", 1},
    {"plot_without_output", {{"a.tsv", histogram_table({"x.fa"}, 1)}}, {"plot", "a.tsv"},
     "vandu_gcstat: plot needs -o FILE.svg or --multiqc DIR\n"
     "Usage: vandu_gcstat plot [-o FILE.svg] [--multiqc DIR] TABLE...\n"
     "Try 'vandu_gcstat plot --help'\n", 2},
    {"plot_output_empty", {{"a.tsv", histogram_table({"x.fa"}, 1)}}, {"plot", "a.tsv", "-o", ""},
     "vandu_gcstat: -o needs a file name\n"
     "Usage: vandu_gcstat plot [-o FILE.svg] [--multiqc DIR] TABLE...\n"
     "Try 'vandu_gcstat plot --help'\n", 2},
    {"plot_output_empty_inline", {{"a.tsv", histogram_table({"x.fa"}, 1)}}, {"plot", "-o=", "old.tsv", "a.tsv"},
     "vandu_gcstat: -o needs a file name\n"
     "Usage: vandu_gcstat plot [-o FILE.svg] [--multiqc DIR] TABLE...\n"
     "Try 'vandu_gcstat plot --help'\n", 2},
    {"merge_without_table", {}, {"merge"},
     "vandu_gcstat: no TABLE given\n"
     "Usage: vandu_gcstat merge [-o FILE] [--sum] TABLE...\n"
     "Try 'vandu_gcstat merge --help'\n", 2},
    {"merge_unknown_option", {{"a.tsv", kFilesTable}}, {"merge", "--all", "a.tsv"},
     "vandu_gcstat: unknown option '--all'\n"
     "Usage: vandu_gcstat merge [-o FILE] [--sum] TABLE...\n"
     "Try 'vandu_gcstat merge --help'\n", 2},
    {"plot_output_without_name", {{"a.tsv", histogram_table({"x.fa"}, 1)}}, {"plot", "a.tsv", "--multiqc"},
     "vandu_gcstat: --multiqc needs a folder name\n"
     "Usage: vandu_gcstat plot [-o FILE.svg] [--multiqc DIR] TABLE...\n"
     "Try 'vandu_gcstat plot --help'\n", 2},
};
// clang-format on

class GcstatMergeErrors : public ::testing::TestWithParam<MergeErrorCase> {};

// A bad table is refused with its name and line, and the output file is
// neither made nor changed.
TEST_P(GcstatMergeErrors, RefusedAndNothingWritten) {
  const MergeErrorCase& c = GetParam();
  TempDir dir;
  for (const auto& [name, text] : c.tables) dir.write(name, text);
  dir.write("old.tsv", "kept\n");
  std::vector<std::string> args = c.args;
  if (args[0] == "merge") args.insert(args.begin() + 1, {"-o", "old.tsv"});
  const Output o = run_gcstat(args, dir.path());
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(slurp(dir.path() + "/old.tsv"), "kept\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left.size(), c.tables.size() + 1) << "a partial file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, GcstatMergeErrors, ::testing::ValuesIn(kMergeErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ progress line

// On a terminal a run that lasts keeps one progress line on standard error,
// cleared before each message and at the end. (Off a terminal nothing is
// drawn: every other test compares standard error whole.)
TEST(GcstatProgress, OneLineOnATerminalClearedBeforeMessages) {
  TempDir dir;
  dir.write("a.fa", ">a\nACGT\n");
  dir.write("notes.txt", "not sequence\n");
  // script gives the run a pseudo-terminal; standard input is a pipe that
  // holds the first file back for a while, so that the line is drawn.
  const std::string command = "cd '" + dir.path() +
                              "' && script -qec \"(sleep 1.6; cat a.fa) | '" VANDU_GCSTAT_BIN
                              "' -o t.tsv - notes.txt a.fa\" /dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string terminal;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) terminal.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 256) << terminal;  // status 1: notes.txt failed
  const std::string clear = "\r\033[K";
  const size_t drawn = terminal.find(clear + "2 of 3 files, ");
  EXPECT_NE(drawn, std::string::npos) << terminal;
  EXPECT_NE(terminal.find("MiB read, "), std::string::npos) << terminal;
  const size_t message = terminal.find("vandu_gcstat: notes.txt: not FASTA or FASTQ\r\n");
  ASSERT_NE(message, std::string::npos) << terminal;
  EXPECT_EQ(terminal.compare(message - clear.size(), clear.size(), clear), 0) << terminal;
  EXPECT_LT(drawn, message);
  // The last line drawn is cleared.
  EXPECT_NE(terminal.find(clear, terminal.rfind("files, ")), std::string::npos) << terminal;
  EXPECT_EQ(slurp(dir.path() + "/t.tsv"), std::string(gcstat::kFilesHeader) +
                                              "-\tFASTA\t1\t4\t2\t2\t50.0000\n"
                                              "a.fa\tFASTA\t1\t4\t2\t2\t50.0000\n");
}

// A run refused for one output leaves the others as they were: an earlier
// file keeps its text, a file the run made is removed, and a bigWig that is
// never written is not left empty.
TEST(GcstatOutputs, ARefusedRunLeavesTheOtherFilesAsTheyWere) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"-o", "kept.tsv", "--plot", "no/p.svg"}, 1},
      {{"--files-out", "new.tsv", "--hist-out", "kept.tsv", "--records-out", "no/r.tsv"}, 1},
      {{"-w", "2", "-o", "new.bw", "--records-out", "/dev/full"}, 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("kept.tsv", "old\n");
    std::vector<std::string> args = c.args;
    args.push_back(data_path("gat.fa"));
    const Output o = run_gcstat(args, dir.path());
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(slurp(dir.path() + "/kept.tsv"), "old\n") << c.args[1];
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/new.tsv")) << c.args[1];
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/new.bw")) << c.args[1];
  }
}

// A table is read twice (checked whole, then copied): a pipe is refused
// before anything is written, instead of giving its rows only once.
TEST(GcstatMerge, APipeIsNoTable) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() + "/pipe").c_str(), 0600), 0);
  const Output o = run_gcstat({"merge", "pipe"}, dir.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "vandu_gcstat: pipe: not a regular file (a table is read twice: give a file, not a "
            "pipe)\n");
}
}  // namespace

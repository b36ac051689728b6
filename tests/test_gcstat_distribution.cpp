// The GC distribution of a file's records: how a record is shared out over
// the percent bins, mean and spread, the normal curve and the verdict.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gcstat/distribution.h"
#include "support.h"

namespace {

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

}  // namespace

// A file's GC distribution: records spread over whole percents, its mean
// and deviation, the normal curve fitted to it and the verdict.
#include "gcstat/distribution.h"

#include <algorithm>
#include <cmath>

namespace gcstat {

void spread(int64_t gc, int64_t at, double weight, Bins& bins) {
  // In units of 1 / (2 n) percent every end is a whole number: the record's
  // interval is 100 (2 gc - 1) ... 100 (2 gc + 1), bin p is (2p - 1) n ...
  // (2p + 1) n, and the clip is 0 ... 200 n. Doubles hold them exactly up to
  // n of about 2^44 bases.
  const double n = double(gc) + double(at);
  const double lo = std::max(0.0, 100 * (2 * double(gc) - 1));
  const double hi = std::min(200 * n, 100 * (2 * double(gc) + 1));
  const double share = weight / (hi - lo);
  const int first = int(std::floor((lo / n + 1) / 2));
  const int last = std::min(100, int(std::floor((hi / n + 1) / 2)));
  for (int p = first; p <= last; ++p) {
    const double from = std::max(lo, (2 * p - 1) * n), to = std::min(hi, (2 * p + 1) * n);
    if (to > from) bins[size_t(p)] += (to - from) * share;
  }
}

void GcDistribution::take(const Pair& e) const {
  spread(e.gc, e.n - e.gc, double(e.count), bins_);
  // Welford's update for `count` records of one percent.
  counted_ += e.count;
  const double percent = 100.0 * double(e.gc) / double(e.n);
  const double delta = percent - mean_;
  mean_ += delta * double(e.count) / double(counted_);
  m2_ += delta * (percent - mean_) * double(e.count);
}

GcDistribution GcDistribution::of_bins(const Bins& bins) {
  GcDistribution d;
  d.bins_ = bins;
  double sum = 0, weighted = 0;
  for (int p = 0; p <= 100; ++p) {
    sum += bins[size_t(p)];
    weighted += bins[size_t(p)] * p;
  }
  d.counted_ = std::llround(sum);
  if (sum > 0) {
    d.mean_ = weighted / sum;
    for (int p = 0; p <= 100; ++p) d.m2_ += bins[size_t(p)] * (p - d.mean_) * (p - d.mean_);
    d.m2_ *= double(d.counted_) / sum;  // sd() divides by the records
  }
  return d;
}

const GcDistribution& GcDistribution::settled() const {
  pending_.flush([this](const Pair& e) { take(e); });
  return *this;
}

double GcDistribution::sd() const {
  settled();
  return counted_ > 0 ? std::sqrt(std::fmax(m2_, 0.0) / double(counted_)) : 0.0;
}

NormalFit fit_normal(const Bins& bins) {
  NormalFit f;
  double total = 0;
  int fullest = 0;
  for (int p = 0; p <= 100; ++p) {
    total += bins[size_t(p)];
    if (bins[size_t(p)] > bins[size_t(fullest)]) fullest = p;
  }
  if (!(total > 0)) return f;
  // The centre: the fullest bin with the run of its neighbours above 9/10 of
  // it, unless the run reaches an end of the scale.
  const double near = bins[size_t(fullest)] - bins[size_t(fullest)] / 10;
  int left = fullest, right = fullest;
  while (left > 0 && bins[size_t(left - 1)] > near) --left;
  while (right < 100 && bins[size_t(right + 1)] > near) ++right;
  f.centre = left == 0 || right == 100 ? fullest : (left + right) / 2.0;

  double squares = 0;
  for (int p = 0; p <= 100; ++p) squares += bins[size_t(p)] * (p - f.centre) * (p - f.centre);
  f.spread = total > 1 ? std::sqrt(squares / (total - 1)) : 0;
  if (f.spread > 0 && std::isfinite(f.spread)) {
    const double height = total / (f.spread * std::sqrt(2 * M_PI));
    for (int p = 0; p <= 100; ++p) {
      const double z = (p - f.centre) / f.spread;
      f.curve[size_t(p)] = height * std::exp(-z * z / 2);
    }
  } else {
    f.curve[size_t(fullest)] = total;
  }
  double off = 0;
  for (int p = 0; p <= 100; ++p) off += std::fabs(bins[size_t(p)] - f.curve[size_t(p)]);
  const double percent = off / total * 100;
  f.off_curve = percent / 100;
  f.verdict = percent > 30 ? "fail" : percent > 15 ? "warn" : "pass";
  return f;
}

int64_t counted_length(int64_t length) {
  if (length > 1000) return length / 1000 * 1000;
  if (length > 100) return length / 100 * 100;
  return length;
}

namespace {

// The whole percent a G/C count stands at in a read of `length` bases, halves
// rounded up.
int claimed(double count, int64_t length) {
  return int(std::floor(count * 100 / double(length) + 0.5));
}

struct Claimed {
  int first, last;
};

Claimed claimed_by(int64_t gc, int64_t length) {
  const double lo = std::max(0.0, double(gc) - 0.5);
  const double hi = std::min(double(length), double(gc) + 0.5);
  return {claimed(lo, length), claimed(hi, length)};
}

}  // namespace

std::array<int64_t, 101> claim_counts(int64_t length) {
  // Count g claims p from claimed(g - 1/2) to claimed(g + 1/2), both
  // non-decreasing in g (every step of claimed() is a correctly rounded
  // operation, so it keeps the order of its argument). So the counts that
  // claim p are those whose lowest percent is p or less, less those whose
  // highest is below p, each a prefix of 0 ... length found by bisection.
  const auto low = [length](int64_t gc) { return claimed_by(gc, length).first; };
  const auto high = [length](int64_t gc) { return claimed_by(gc, length).last; };
  // The first count of 0 ... length whose percent by `of` is above p.
  const auto first_above = [length](const auto& of, int p, int64_t from) {
    int64_t lo = from, hi = length + 1;
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (of(mid) > p)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  std::array<int64_t, 101> claims{};
  int64_t low_at_most = 0, high_below = 0;  // #{g: low(g) <= p}, #{g: high(g) < p}
  for (int p = 0; p <= 100; ++p) {
    low_at_most = first_above(low, p, low_at_most);
    if (p > 0) high_below = first_above(high, p - 1, high_below);
    claims[size_t(p)] = low_at_most - high_below;
  }
  return claims;
}

void ReadGcBins::take(const Pair& e) const {
  // How many G/C counts of a read of this length claim each percent.
  auto [at, fresh] = claims_.try_emplace(e.n);
  if (fresh) at->second = claim_counts(e.n);
  const Claimed c = claimed_by(std::clamp<int64_t>(e.gc, 0, e.n), e.n);
  for (int p = c.first; p <= c.last; ++p)
    bins_[size_t(p)] += double(e.count) / double(at->second[size_t(p)]);
}

const Bins& ReadGcBins::bins() const {
  pending_.flush([this](const Pair& e) { take(e); });
  return bins_;
}

Reference GcDistribution::reference() const {
  settled();
  Reference r;
  if (counted_ == 0) return r;
  r.mode = int(std::max_element(bins_.begin(), bins_.end()) - bins_.begin());
  const NormalFit own = fit_normal(bins_);
  r.spread = own.spread;
  r.curve = own.curve;
  const NormalFit verdict = reads_.empty() ? own : fit_normal(reads_.bins());
  r.off_curve = verdict.off_curve;
  r.verdict = verdict.verdict;
  return r;
}

}  // namespace gcstat

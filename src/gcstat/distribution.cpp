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

void GcDistribution::take(Pending& e) const {
  if (e.count == 0) return;
  spread(e.gc, e.n - e.gc, double(e.count), bins_);
  // Welford's update for `count` records of one percent.
  counted_ += e.count;
  const double percent = 100.0 * double(e.gc) / double(e.n);
  const double delta = percent - mean_;
  mean_ += delta * double(e.count) / double(counted_);
  m2_ += delta * (percent - mean_) * double(e.count);
  e.count = 0;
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
  for (Pending& e : pending_) take(e);
  return *this;
}

double GcDistribution::sd() const {
  settled();
  return counted_ > 0 ? std::sqrt(std::fmax(m2_, 0.0) / double(counted_)) : 0.0;
}

Reference GcDistribution::reference() const {
  settled();
  Reference r;
  if (counted_ == 0) return r;
  const double records = double(counted_);
  r.mode = int(std::max_element(bins_.begin(), bins_.end()) - bins_.begin());
  double squares = 0;
  for (int p = 0; p <= 100; ++p) squares += bins_[size_t(p)] * double(p - r.mode) * (p - r.mode);
  r.spread = std::sqrt(squares / records);
  if (r.spread > 0) {
    // The curve's records in bin p: its integral from p - 1/2 to p + 1/2.
    const double scale = 1 / (r.spread * std::sqrt(2.0));
    auto below = [&](double x) { return 0.5 * std::erfc(-(x - r.mode) * scale); };
    for (int p = 0; p <= 100; ++p) r.curve[size_t(p)] = records * (below(p + 0.5) - below(p - 0.5));
  } else {
    r.curve[size_t(r.mode)] = records;
  }
  double off = 0;
  for (int p = 0; p <= 100; ++p) off += std::fabs(bins_[size_t(p)] - r.curve[size_t(p)]);
  r.off_curve = off / 2 / records;
  r.verdict = r.off_curve >= 0.30 ? "fail" : r.off_curve >= 0.15 ? "warn" : "pass";
  return r;
}

}  // namespace gcstat

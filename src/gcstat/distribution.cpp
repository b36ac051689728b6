#include "gcstat/distribution.h"

#include <cmath>

namespace gcstat {

int percent_bin(int64_t gc, int64_t at) {
  // round(100 * gc / n) with halves up is floor((200 * gc + n) / (2 * n)).
  // 200 * gc overflows 64 bits for counts past 4.6e16, so the sum is 128-bit.
  using u128 = unsigned __int128;
  const u128 n = u128(uint64_t(gc)) + u128(uint64_t(at));
  return int((200 * u128(uint64_t(gc)) + n) / (2 * n));
}

void GcDistribution::add(int64_t gc, int64_t at) {
  if (gc + at <= 0) return;
  ++bins_[size_t(percent_bin(gc, at))];
  ++counted_;
  const double percent = 100.0 * double(gc) / double(gc + at);
  const double delta = percent - mean_;
  mean_ += delta / double(counted_);
  m2_ += delta * (percent - mean_);
}

double GcDistribution::sd() const {
  return counted_ > 0 ? std::sqrt(std::fmax(m2_, 0.0) / double(counted_)) : 0.0;
}

}  // namespace gcstat

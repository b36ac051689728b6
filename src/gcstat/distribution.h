// The GC percents of a file's records: how many records fall on each whole
// percent (the histogram table and the plot) and their mean and standard
// deviation (the plot's normal curve). Records without A, C, G or T have no
// GC percent and are left out.
#pragma once

#include <array>
#include <cstdint>

namespace gcstat {

// 100 * gc / (gc + at) rounded to the nearest whole number, halves up,
// computed exactly from the counts (a double quotient can land on the wrong
// side of a half). gc + at must be positive.
int percent_bin(int64_t gc, int64_t at);

class GcDistribution {
 public:
  void add(int64_t gc, int64_t at);

  const std::array<int64_t, 101>& bins() const { return bins_; }
  int64_t counted() const { return counted_; }  // records with A, C, G or T
  double mean() const { return mean_; }         // of the unrounded percents; 0 when none
  // Population standard deviation of the unrounded percents; 0 when none.
  double sd() const;

 private:
  std::array<int64_t, 101> bins_{};
  int64_t counted_ = 0;
  double mean_ = 0;  // Welford's running mean and sum of squared deviations
  double m2_ = 0;
};

}  // namespace gcstat

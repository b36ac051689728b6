// The GC percents of a file's records (or windows): how many fall on each
// whole percent (the histogram table and the plot), their mean and standard
// deviation, and a reference normal curve with the verdict of how far the
// distribution strays from it. Records without A, C, G or T have no GC
// percent and are left out.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace gcstat {

using Bins = std::array<double, 101>;

// How a record of gc G or C bases among n = gc + at > 0 is shared out: it
// stands for every GC value from 100 (gc - 1/2) / n to 100 (gc + 1/2) / n,
// clipped to 0 ... 100, and gives each whole-percent bin p (p - 1/2 ... p + 1/2)
// the part of that interval it covers. The parts add up to 1. So reads of one
// length, whose GC moves in steps wider or narrower than a percent, give a
// smooth distribution instead of a comb of bins alternately hit once and twice.
void spread(int64_t gc, int64_t at, double weight, Bins& bins);

// The reference curve: a normal curve centred on the distribution's mode,
// with its spread measured around that mode (so that a second population
// shows beside it instead of widening it), scaled to the records counted.
struct Reference {
  int mode = 0;              // the bin with the most records (the lowest of equals)
  double spread = 0;         // root mean square distance from the mode, in percent
  Bins curve{};              // records the curve puts in each bin
  double off_curve = 0;      // half the sum of |observed - curve| over the records, 0 ... 1
  std::string_view verdict;  // pass, warn (from 15 % off the curve) or fail (from 30 %)
};

// Records come by the million with a few hundred (gc, n) pairs among them
// (reads of one length): add() only counts each pair in a small table, and a
// pair is shared out (once for all its records) when another takes its place
// or when the distribution is read.
class GcDistribution {
 public:
  // A distribution known only by its bins, as a saved histogram table gives
  // it: the records are the bins' sum, rounded, and the mean and standard
  // deviation those of the whole percents.
  static GcDistribution of_bins(const Bins& bins);

  void add(int64_t gc, int64_t at) {
    const int64_t n = gc + at;
    if (n <= 0) return;
    Pending& e = pending_[(uint64_t(gc) * 31 + uint64_t(n)) % pending_.size()];
    if (e.gc == gc && e.n == n) {
      ++e.count;
      return;
    }
    take(e);
    e = Pending{gc, n, 1};
  }

  const Bins& bins() const { return settled().bins_; }
  int64_t counted() const { return settled().counted_; }  // records with A, C, G or T
  double mean() const { return settled().mean_; }         // of the unrounded percents; 0 when none
  // Population standard deviation of the unrounded percents; 0 when none.
  double sd() const;
  // The reference curve and verdict; with nothing counted, an empty curve and
  // no verdict.
  Reference reference() const;

 private:
  struct Pending {
    int64_t gc = -1, n = 0, count = 0;
  };
  void take(Pending& e) const;  // shares e's records out and empties it
  const GcDistribution& settled() const;

  mutable std::array<Pending, 256> pending_{};
  mutable Bins bins_{};
  mutable int64_t counted_ = 0;
  mutable double mean_ = 0;  // Welford's running mean and sum of squared deviations
  mutable double m2_ = 0;
};

}  // namespace gcstat

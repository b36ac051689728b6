// The GC percents of a file's records (or windows): how many fall on each
// whole percent (the histogram table and the plot), their mean and standard
// deviation, and a normal curve with the verdict of how far the distribution
// strays from it. Records without A, C, G or T have no GC percent and are left
// out. The verdict is FastQC's for the same reads: it is taken
// from a second histogram of the reads, counted as that report counts them,
// when one is kept, else from the bins themselves.
#pragma once

#include <array>
#include <cstdint>
#include <map>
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

// (gc, n) pairs that come by the million with a few hundred distinct ones
// among them (reads of one length): each is counted in a small table, and
// handed on once, with its count, when another pair takes its slot or when
// the table is flushed.
template <size_t Slots>
class PairTally {
 public:
  struct Pair {
    int64_t gc = -1, n = 0, count = 0;
  };
  // Counts (gc, n); the pair it pushes out of its slot goes to take(pair).
  template <class Take>
  void add(int64_t gc, int64_t n, Take&& take) {
    Pair& e = pairs_[(uint64_t(gc) * 31 + uint64_t(n)) % Slots];
    if (e.gc == gc && e.n == n) {
      ++e.count;
      return;
    }
    if (e.count > 0) take(static_cast<const Pair&>(e));
    e = Pair{gc, n, 1};
  }
  // Every pair counted so far to take(pair); the table is emptied.
  template <class Take>
  void flush(Take&& take) {
    for (Pair& e : pairs_) {
      if (e.count == 0) continue;
      take(static_cast<const Pair&>(e));
      e.count = 0;
    }
  }

 private:
  std::array<Pair, Slots> pairs_{};
};

// A normal curve fitted to a histogram as FastQC fits one to its
// per-read GC counts, and how far the histogram strays from it:
// - the centre is the fullest bin (the lowest of equals), averaged with the
//   unbroken run of bins on either side that hold more than 9/10 of it, unless
//   that run reaches bin 0 or bin 100 (then the fullest bin alone);
// - the spread is sqrt(sum of h(p) (p - centre)^2 / (total - 1)), total the
//   bins' sum;
// - the curve puts total times the normal density at p into bin p;
// - off-curve is the sum over the 101 bins of |h(p) - curve(p)| over the
//   total; the verdict is fail above 30 %, warn above 15 %, else pass.
// A total of at most 1, or a spread of 0, gives the whole total at the
// fullest bin as the curve.
struct NormalFit {
  double centre = 0;
  double spread = 0;
  Bins curve{};
  double off_curve = 0;  // 0 ... 2
  std::string_view verdict;
};
NormalFit fit_normal(const Bins& bins);

// How far a distribution lies off its normal curve, with the verdict.
struct Reference {
  int mode = 0;              // the bin with the most records (the lowest of equals)
  double spread = 0;         // the curve's standard deviation, in percent
  Bins curve{};              // records the curve puts in each bin: fit_normal of the bins
  double off_curve = 0;      // fit_normal's, of the reads' histogram when one was kept
  std::string_view verdict;  // pass, warn (above 15 % off the curve) or fail (above 30 %)
};

// The part of a read of `length` bases that FastQC counts for
// its per-read GC: reads over 1000 bases are cut to a multiple of 1000, reads
// over 100 to a multiple of 100 (a read of 150 bases counts its first 100).
int64_t counted_length(int64_t length);

// How many G/C counts 0 ... length of a read of `length` > 0 counted bases
// claim each percent, as ReadGcBins shares them (c(p) below); found with
// O(log length) roundings a percent.
std::array<int64_t, 101> claim_counts(int64_t length);

// The histogram the verdict is taken from, made as FastQC makes
// it: a read of gc G or C bases among its counted length L (every base counts
// in L, N too) claims the whole percents from round(100 (gc - 1/2) / L) to
// round(100 (gc + 1/2) / L), the counts clipped to 0 ... L and halves rounded
// up; each percent p is given 1 / c(p) by each read that claims it, where c(p)
// is the number of G/C counts 0 ... L that claim p. So a read adds about 1, not
// exactly 1, and reads of no A, C, G or T count at 0 %.
class ReadGcBins {
 public:
  void add(int64_t gc, int64_t length) {
    any_ = true;
    if (length > 0) pending_.add(gc, length, [this](const Pair& e) { take(e); });
  }
  bool empty() const { return !any_; }
  const Bins& bins() const;

 private:
  using Pair = PairTally<64>::Pair;  // n: the read's counted length
  void take(const Pair& e) const;
  mutable PairTally<64> pending_;
  mutable std::map<int64_t, std::array<int64_t, 101>> claims_;  // by read length
  mutable Bins bins_{};
  bool any_ = false;  // add() was called
};

// The G/C count of a read's counted_length() bases, from the read's windows of
// 100 bases (step 100) as they come, then the read itself.
class CountedPart {
 public:
  void window(int64_t end, int64_t gc) {
    sum_ += gc;
    if (end % 100 != 0) return;
    if (end <= 1000) hundreds_[size_t(end / 100)] = sum_;
    if (end % 1000 == 0) thousands_ = sum_;
  }
  // The count for a read of `length` bases and `gc` G/C bases in all; starts
  // the next read.
  int64_t read(int64_t length, int64_t gc) {
    const int64_t counted = counted_length(length);
    const int64_t part = counted == length ? gc
                         : length <= 1000  ? hundreds_[size_t(counted / 100)]
                                           : thousands_;
    sum_ = 0;
    return part;
  }

 private:
  int64_t sum_ = 0;
  int64_t thousands_ = 0;  // the sum up to the last multiple of 1000
  std::array<int64_t, 11> hundreds_{};
};

// Records are counted by their (gc, n) pairs (PairTally): a pair is shared
// out, once for all its records, when another takes its place or when the
// distribution is read.
class GcDistribution {
 public:
  // A distribution known only by its bins, as a saved histogram table gives
  // it: the records are the bins' sum, rounded, and the mean and standard
  // deviation those of the whole percents.
  static GcDistribution of_bins(const Bins& bins);

  void add(int64_t gc, int64_t at) {
    const int64_t n = gc + at;
    if (n > 0) pending_.add(gc, n, [this](const Pair& e) { take(e); });
  }

  const Bins& bins() const { return settled().bins_; }
  int64_t counted() const { return settled().counted_; }  // records with A, C, G or T
  double mean() const { return settled().mean_; }         // of the unrounded percents; 0 when none
  // Population standard deviation of the unrounded percents; 0 when none.
  double sd() const;
  // The reference curve and verdict; with nothing counted, an empty curve and
  // no verdict.
  Reference reference() const;

  // The reads as the verdict counts them (none: the verdict is of bins()).
  void add_read(int64_t gc, int64_t length) { reads_.add(gc, length); }
  const ReadGcBins& reads() const { return reads_; }

 private:
  using Pair = PairTally<256>::Pair;
  void take(const Pair& e) const;  // shares e's records out
  const GcDistribution& settled() const;

  mutable PairTally<256> pending_;
  mutable Bins bins_{};
  mutable int64_t counted_ = 0;
  mutable double mean_ = 0;  // Welford's running mean and sum of squared deviations
  mutable double m2_ = 0;
  ReadGcBins reads_;
};

}  // namespace gcstat

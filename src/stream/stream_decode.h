// Decoding as the text streams past: the same records, bases and quality
// values as in-place decoding, counted instead of stored, with every choice
// that depends on the final layout count kept open until the count settles it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "reader/layout_walker.h"

namespace fastx {

// Totals over decoded records: the report's two counts, records and bases.
struct Totals {
  int64_t gc = 0;
  int64_t at = 0;
  int64_t records = 0;
  int64_t bases = 0;

  Totals& operator+=(const Totals& o) {
    gc += o.gc;
    at += o.at;
    records += o.records;
    bases += o.bases;
    return *this;
  }
};

// A skip warning that prints once the layout count reaches `needs`.
struct DropWarning {
  char name[21];  // the name cut to the 20 characters the warning shows
  int64_t length;
  int64_t quals;
  int64_t needs;
};

// In-place decoding with capacity C accepts a FASTQ record when the next line
// starts with '@' (a "natural" accept) or when it goes into slot C - 1, and
// stops once C records are in. So every run with capacity C follows the same
// path as a run without limit until its record count reaches C - 1; the first
// record met at that count fills slot C - 1 and ends it. The outcomes keep the
// totals of those ends for every C that the layout count may still turn out
// to be, and the skip warnings that only some of them print. A layout count of
// at least `lower` rules out every C below it: those are dropped, so memory
// stays at a few entries unless the count lags behind the decoder.
class CapacityOutcomes {
 public:
  CapacityOutcomes();

  // One decoded record, in text order.
  void record(const Totals& rec, bool natural, const char* name, int64_t quals);

  // The layout count is at least `lower`: appends to `print` the warnings
  // that every possible count prints, and forgets what it rules out.
  void settle(int64_t lower, std::vector<DropWarning>& print);

  // The final layout count: appends the remaining warnings it prints and
  // returns the totals of the run with that capacity.
  Totals finish(int64_t count, std::vector<DropWarning>& print);

  // The final layout count is known ahead of the end of the text: nothing
  // that only another count would need is kept from here on.
  void know(int64_t count) { known_ = count; }
  bool known() const { return known_ >= 0; }

  // Entries held now (memory grows only with undecided records).
  size_t held() const { return ends_.size() + warnings_.size(); }

 private:
  int64_t accepted_ = 0;     // natural accepts so far
  Totals totals_;            // their totals
  int64_t first_end_ = 0;    // capacity of ends_.front()
  int64_t decided_ = 0;      // the end of every capacity up to this one is known
  std::deque<Totals> ends_;  // totals at the end of capacities first_end_ .. decided_
  int64_t known_ = -1;       // the final layout count, when it is known early
  std::deque<DropWarning> warnings_;
};

// Told of each record as it is decoded, for readers that want more than the
// totals: its name, its bases (line breaks left out), and how it ended.
class RecordListener {
 public:
  virtual ~RecordListener() = default;
  virtual void begin() = 0;
  virtual void name(const char* p, size_t n) = 0;   // the name, in one piece or more
  virtual void bases(const char* p, size_t n) = 0;  // the next bases, in text order
  // The record is complete; natural: a line beginning with '@' follows its
  // quality line (FASTQ), or the record is FASTA.
  virtual void end(bool natural) = 0;
};

// The decoding walk as a machine that can stop at any byte and resume.
class StreamDecoder {
 public:
  // Bytes past `to` that run() may read (lookahead for the quality probe and
  // the accept test).
  static constexpr size_t kLookahead = 64;

  explicit StreamDecoder(bool fasta, RecordListener* listener = nullptr)
      : fasta_(fasta), listener_(listener) {}

  // Decodes text[from .. to), reporting each record to `out`. text[from - 1]
  // must be the byte before text[from] ('\n' at the start of the text), and
  // text[to .. to + kLookahead) readable. With at_end, the text ends at `to`
  // and those bytes must be zero. With `skips`, the stretches that the layout
  // walk need not look at again are appended there, in text order.
  void run(const char* text, size_t from, size_t to, bool at_end, CapacityOutcomes& out,
           std::vector<WalkSkip>* skips = nullptr);

 private:
  enum class Step {
    seek,
    name,
    comment,
    bases_line_start,
    bases,
    plus_line,
    quality_start,
    char_quals,
    numeric_quals,
    accept
  };

  bool ordinary_record(const char* text, size_t& p, size_t to, CapacityOutcomes& out,
                       std::vector<WalkSkip>* skips);
  void begin_record();
  void add_name(const char* p, size_t n);
  bool scan_bases(const char* text, size_t& p, size_t to, bool at_end,
                  std::vector<WalkSkip>* skips);
  void end_record(bool natural, CapacityOutcomes& out);
  void give_bases(const char* p, size_t n);  // to the listener, line by line

  bool fasta_;
  RecordListener* listener_;
  Step step_ = Step::seek;
  char name_[21] = {};
  size_t name_length_ = 0;
  Totals rec_;
  int64_t quals_ = 0;
  size_t last_length_ = 0;  // bases of the last ordinary record
  int value_ = 0;           // numeric quality being built
  bool open_ = false;       // a number is being read
};

}  // namespace fastx

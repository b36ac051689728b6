// Decoding as the text streams past: the same records, bases and quality
// values as in-place decoding, counted instead of stored, with every choice
// that depends on the final layout count kept open until the count settles it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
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

// A skip warning, for the text of a record that is dropped.
struct DropWarning {
  char name[21];  // the name cut to the 20 characters the warning shows
  int64_t length;
  int64_t quals;
};

// In-place decoding with capacity C accepts a FASTQ record when the next line
// starts with '@' (a "natural" accept) or when it goes into slot C - 1, and
// stops once C records are in. So every run with capacity C follows the same
// path as a run without limit until its record count reaches C - 1; the first
// record met at that count fills slot C - 1 and ends it. A record met with a
// natural accepts before it is therefore settled for every capacity of at
// least L once a < L - 1: kept when natural, dropped with its warning
// otherwise. The outcomes keep the records not settled yet, in text order, in
// a compact log (a byte for a record of three bases or fewer, a few bytes for
// larger ones, the name of a dropped one: never more than the text they stand
// for), and replay it once the layout count is known.
class CapacityOutcomes {
 public:
  // One decoded record, in text order.
  void record(const Totals& rec, bool natural, const char* name, int64_t quals);

  // The layout count is at least `lower`: appends to `print` the warnings
  // that every possible count prints, and forgets what it settles.
  void settle(int64_t lower, std::vector<DropWarning>& print);

  // The final layout count: appends the remaining warnings it prints and
  // returns the totals of the run with that capacity.
  Totals finish(int64_t count, std::vector<DropWarning>& print);

  // The final layout count is known ahead of the end of the text: nothing
  // that only another count would need is kept from here on.
  void know(int64_t count) { known_ = count; }
  bool known() const { return known_ >= 0; }

  // Records held open now (memory grows only with them), and their bytes.
  size_t held() const { return held_; }
  size_t held_bytes() const { return size_ - head_; }

 private:
  struct Entry {
    Totals rec;
    bool natural = false;
    DropWarning warning{};
  };
  void append(const Totals& rec, bool natural, const char* name, int64_t quals);
  Entry read(size_t& at) const;

  int64_t accepted_ = 0;            // natural accepts in all records so far
  int64_t head_accepted_ = 0;       // ... before the first record of the log
  Totals head_totals_;              // the totals of those accepted
  std::unique_ptr<uint8_t[]> log_;  // the records not settled: log_[head_ .. size_)
  size_t head_ = 0;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t held_ = 0;
  int64_t known_ = -1;             // the final layout count, when it is known early
  bool known_end_logged_ = false;  // the record that ends the run of the known count is in
};

// Told of each record as it is decoded, for readers that want more than the
// totals: its name, its bases (line breaks left out), and how it ended.
class RecordListener {
 public:
  virtual ~RecordListener() = default;
  virtual void begin() = 0;
  virtual void name(const char* p, size_t n) = 0;   // the name, in one piece or more
  virtual void bases(const char* p, size_t n) = 0;  // the next bases, in text order
  // The line of bases given since the last line_end() (or since begin()) ended
  // at a newline; bases() calls between two of these are one line, whatever
  // the blocks of the stream cut it into. Before the first bases() call: the
  // name ran up to the newline that ends the header line.
  virtual void line_end() = 0;
  // The record is complete, with the G/C and A/T counts of all its bases;
  // natural: a line beginning with '@' follows its quality line (FASTQ), or
  // the record is FASTA.
  virtual void end(bool natural, int64_t gc, int64_t at) = 0;
  // false: name() is never called (ordinary records are not searched for
  // where their names end).
  virtual bool wants_names() const { return true; }
  // false: bases() and line_end() are never called.
  virtual bool wants_bases() const { return true; }
};

// The decoding walk as a machine that can stop at any byte and resume.
class StreamDecoder {
 public:
  // Bytes past `to` that run() may read (lookahead for the quality probe and
  // the accept test).
  static constexpr size_t kLookahead = 64;

  explicit StreamDecoder(bool fasta, RecordListener* listener = nullptr)
      : fasta_(fasta),
        listener_(listener),
        names_(listener && listener->wants_names()),
        bases_(listener && listener->wants_bases()) {}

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
  bool names_;  // the listener takes names
  bool bases_;  // the listener takes bases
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

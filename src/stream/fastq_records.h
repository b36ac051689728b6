// FASTQ read as it is written, in pieces of text that may cut anything
// anywhere: a record is a header line beginning with '@', sequence lines up
// to a line beginning with '+', then quality lines until they hold as many
// characters as the sequence has bases (one line each in the usual case,
// several when wrapped). Blank lines may stand between records. A record that
// breaks this form stops the reading with a fault naming its line and why.
//
// Lengths and counts are GcRecord's: a CR right before a line's LF is part of
// the line end (neither a base nor a quality character), any other byte of a
// sequence line is a base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fast.h"
#include "stream/window_counter.h"

namespace fastx {

class FastqRecords {
 public:
  // Names longer than this are cut when the options want no names (they are
  // kept only for a fault's message).
  static constexpr size_t kMessageName = 200;

  explicit FastqRecords(const GcScanOptions& options);

  // The next piece of the text, text[from .. to), `last` when the text ends
  // with it; text[to] must be readable and be the byte that follows, so that
  // a CR that ends a piece is told apart (a CR that ends the text ends its
  // line). Returns false once nothing more is wanted: a fault, or text that
  // does not begin as FASTQ.
  bool take(const char* text, size_t from, size_t to, bool last);
  // The text ended: a record cut there is a fault.
  void finish();

  // The records so far: records, bases (with the CRs of CR LF line ends among
  // the sequence lines, as vandu_gccount counts them), gc, at; status
  // malformed with its fault, and marker_first. A text whose first line that
  // is not blank does not begin with '@' holds no record and no fault.
  const GcFile& file() const { return file_; }

 private:
  enum class Part { between, header, sequence, plus, quality };

  bool ordinary_record(const char* text, size_t& p, size_t to);
  void piece(const char* p, size_t n);  // bytes of the line being read
  void line_end(bool cr);               // the line being read ended (cr: with a CR LF)
  void begin_line(char first);
  void record_done();
  void fail(int64_t line, const std::string& reason);
  std::string quoted_name() const;
  std::string_view window_name() const { return keep_names_ ? name_ : std::string_view(); }
  std::string has_bases_and_quals(int64_t quals) const;

  const GcScanOptions& options_;
  const bool keep_names_;
  std::optional<WindowCounter> windows_;
  GcFile file_;
  bool stopped_ = false;

  Part part_ = Part::between;
  bool line_start_ = true;  // the next byte begins a line
  bool held_cr_ = false;    // the last piece ended in the CR of a CR LF
  char first_of_line_ = 0;  // of the line being read, in the between part
  int64_t line_ = 1;        // the line being read
  int64_t line_bytes_ = 0;  // of the line being read, in the between part

  // The record being read.
  std::string name_;
  bool marker_taken_ = false;  // the header's '@' passed
  bool name_done_ = false;
  bool name_cut_ = false;  // cut at kMessageName
  int64_t length_ = 0, gc_ = 0, at_ = 0, crs_ = 0;
  int64_t quals_ = 0;
  bool first_quality_line_ = true;
  // The first quality line after the first that began with '@' (a header's
  // marker, if the qualities before it fell short): the qualities before it
  // and the line before it.
  int64_t quals_before_at_ = -1, line_before_at_ = 0;

  // The last record took such a line to make up its qualities: unless a
  // record's header comes next (after blank lines, if any), that record's
  // qualities fell short.
  struct Suspect {
    int64_t line = 0;
    std::string message;
  };
  std::optional<Suspect> suspect_;
};

}  // namespace fastx

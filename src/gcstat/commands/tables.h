// The tables of earlier runs read back for merge and plot: a table's lines
// (plain or gzip), its kind by its header, every table checked whole.
#pragma once

#include <zlib.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gcstat/distribution.h"
#include "gcstat/writers/format.h"

namespace gcstat::tables {

// The text of a table, plain or gzip (BGZF) compressed, line by line.
class TableText {
 public:
  explicit TableText(const std::string& path);
  ~TableText();
  TableText(const TableText&) = delete;
  TableText& operator=(const TableText&) = delete;

  // The next line without its newline; false at the end or on a read error
  // (then error() says why). A last line without a newline is given, and
  // cut() is true after it.
  bool next(std::string_view& line);

  const std::string& error() const { return error_; }
  size_t number() const { return number_; }  // of the line given last
  bool cut() const { return cut_; }

 private:
  static constexpr size_t kRead = size_t(64) << 10;
  gzFile file_;
  std::string buffer_;
  size_t at_ = 0;
  size_t scanned_ = 0;
  size_t number_ = 0;
  bool ended_ = false;
  bool cut_ = false;
  std::string error_;
};

enum class Kind { files, records, histogram, window_table };

// What a column holds, as the table's writer writes it (format.h).
enum class Column {
  name,           // a file's (ARCHIVE:MEMBER for a member) or a record's, escaped
  format,         // FASTA, FASTQ, SAM, BAM, CRAM or -
  count,          // digits
  percent,        // 4 decimals, or NA when the row's gc + at is 0
  whole_percent,  // a histogram's row: 0 ... 100, each file's in order
  share,          // 2 decimals
};

struct KindOf {
  Kind kind;
  std::string_view header;  // with its newline
  const char* name;
  std::array<Column, 8> columns;  // of the header's columns, in order
};

// What check_tables keeps of histograms.
enum class Keep {
  nothing,
  each,  // each file's bins
  sum,   // the bins summed over every file, exactly
};

// One file's histogram, as a table gives it.
struct Histogram {
  std::string file;  // its escapes undone
  Bins bins{};
};

// What the checked tables hold: their kind and, for histograms, each file's
// bins or their sum.
struct Checked {
  const KindOf* kind = nullptr;
  std::vector<Histogram> histograms;
  Hundredths sum{};
  std::vector<size_t> lines;  // per table, its header included
};
// Checks every table, in order: each one of `kind` (the first table's when
// null), whole, every field as vandu_gcstat writes it, and naming no file an
// earlier table names. Returns the message of the first fault, or nothing.
[[nodiscard]] std::optional<std::string> check_tables(const std::vector<std::string>& paths,
                                                      Keep keep, Checked& checked);

}  // namespace gcstat::tables

// The text of vandu_gcstat's tables: the header lines and one writer per kind
// of row, each writing a whole line (tab-separated, newline-ended). Rows are
// written straight into a buffer with room for the longest such row (the
// *_row_max functions), since record and window rows come by the million;
// the append_* forms add a row to a string. Numbers are written with the same
// digits as printf, without its locale and parsing costs.
//
// Names (of files, archive members and records) are written with a tab,
// newline, carriage return or backslash as \t, \n, \r or \\, every other byte
// as it is, so that whatever a name holds its row stays one line of its
// fields. The read_* functions take back a field as these writers write it
// and nothing else: merge and plot read tables with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gcstat/distribution.h"

namespace gcstat {

inline constexpr size_t kIntMax = 20;     // "-9223372036854775808"
inline constexpr size_t kPercentMax = 8;  // "100.0000"

// A name in a table: at most 2 bytes for each of its bytes.
inline constexpr size_t name_max(std::string_view name) { return 2 * name.size(); }
char* write_name(char* out, std::string_view name);
void append_name(std::string& out, std::string_view name);
// The name a field written by write_name stands for; nullopt for any other
// field: one with a carriage return, or a backslash not followed by t, n, r
// or a backslash.
std::optional<std::string> read_name(std::string_view field);
// Whether read_name would take the field, without making the name.
bool is_name(std::string_view field);

// 100 * gc / (gc + at) in double precision with 4 digits after the point, or
// NA when gc + at is 0.
char* write_percent(char* out, int64_t gc, int64_t at);
char* write_int(char* out, int64_t value);
void append_percent(std::string& out, int64_t gc, int64_t at);
void append_int(std::string& out, int64_t value);

// write_percent for rows by the million: the text of recent (gc, at) pairs is
// kept, as reads of one length repeat a few hundred pairs, and the quotient
// is the costly part of a record row.
class PercentCache {
 public:
  char* write(char* out, int64_t gc, int64_t at) {
    Entry& e = entries_[(uint64_t(gc) * 31 + uint64_t(at)) % entries_.size()];
    if (e.gc != gc || e.at != at) {
      e.gc = gc;
      e.at = at;
      e.size = uint8_t(write_percent(e.text, gc, at) - e.text);
    }
    for (size_t i = 0; i < kPercentMax; ++i) out[i] = e.text[i];  // room for kPercentMax
    return out + e.size;
  }

 private:
  struct Entry {
    int64_t gc = -1, at = -1;
    char text[kPercentMax] = {};
    uint8_t size = 0;
  };
  std::array<Entry, 1024> entries_;
};

inline constexpr std::string_view kFilesHeader =
    "file\tformat\trecords\tbases\tgc\tat\tgc_percent\n";
inline constexpr std::string_view kRecordsHeader = "file\tname\tlength\tgc\tat\tgc_percent\n";
inline constexpr std::string_view kHistogramHeader = "file\tgc_percent\trecords\tcurve\n";
inline constexpr std::string_view kWindowTableHeader =
    "file\tname\tstart\tend\tgc\tat\tother\tgc_percent\n";

// What the table says of a file's format: FASTA, FASTQ, or - for an empty input.
std::string_view format_name(bool empty, bool fasta);
// One of the formats a per-file table names: those of format_name and of
// alignment_format_name (SAM, BAM, CRAM).
bool is_format_name(std::string_view field);

// file  format  records  bases  gc  at  gc_percent
void append_file_row(std::string& out, std::string_view file, std::string_view format,
                     int64_t records, int64_t bases, int64_t gc, int64_t at);

// file  name  length  gc  at  gc_percent
inline size_t record_row_max(std::string_view file, std::string_view name) {
  return name_max(file) + name_max(name) + 3 * kIntMax + kPercentMax + 6;
}
char* write_record_row(char* out, std::string_view file, std::string_view name, int64_t length,
                       int64_t gc, int64_t at, PercentCache& percents);
void append_record_row(std::string& out, std::string_view file, std::string_view name,
                       int64_t length, int64_t gc, int64_t at);

// name  start  end  gc_percent (bedGraph)
inline size_t window_row_max(std::string_view name) {
  return name_max(name) + 2 * kIntMax + kPercentMax + 4;
}
char* write_window_row(char* out, std::string_view name, int64_t start, int64_t end, int64_t gc,
                       int64_t at, PercentCache& percents);
void append_window_row(std::string& out, std::string_view name, int64_t start, int64_t end,
                       int64_t gc, int64_t at);

// file  name  start  end  gc  at  other  gc_percent (--window-table; other:
// the bases that are neither G/C nor A/T)
inline size_t window_table_row_max(std::string_view file, std::string_view name) {
  return name_max(file) + name_max(name) + 5 * kIntMax + kPercentMax + 8;
}
char* write_window_table_row(char* out, std::string_view file, std::string_view name, int64_t start,
                             int64_t end, int64_t gc, int64_t at, PercentCache& percents);

// A number of records, shared out over bins: 2 digits after the point.
void append_share(std::string& out, double value);
// A share given in hundredths (>= 0), exactly: 150 -> "1.50".
void append_hundredths(std::string& out, int64_t hundredths);

// 101 rows: file  percent  records  curve, for percent 0 ... 100
void append_histogram_rows(std::string& out, std::string_view file, const Bins& bins,
                           const Bins& curve);
// The same with each bin's records in hundredths, written exactly.
using Hundredths = std::array<int64_t, 101>;
void append_histogram_rows(std::string& out, std::string_view file, const Hundredths& bins,
                           const Bins& curve);

// Numbers as the writers above write them, and no other text: each gives the
// value of a field, or nullopt.
// A count (write_int of a value >= 0): "0", or digits without a leading 0, at
// most INT64_MAX.
std::optional<int64_t> read_count(std::string_view field);
// A percent (write_percent): 0.0000 ... 100.0000, its integer part without a
// leading 0 and exactly 4 decimals, in units of 10^-4; or NA (kNoPercent).
inline constexpr int64_t kNoPercent = -1;
std::optional<int64_t> read_percent(std::string_view field);
// A share (append_share, append_hundredths): an integer part as a count's,
// a point and exactly 2 decimals, in hundredths, at most INT64_MAX.
std::optional<int64_t> read_share(std::string_view field);

}  // namespace gcstat

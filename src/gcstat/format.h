// The text of vandu_gcstat's tables: the header lines and one writer per kind
// of row, each writing a whole line (tab-separated, newline-ended). Rows are
// written straight into a buffer with room for the longest such row (the
// *_row_max functions), since record and window rows come by the million;
// the append_* forms add a row to a string. Numbers are written with the same
// digits as printf, without its locale and parsing costs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gcstat/distribution.h"

namespace gcstat {

inline constexpr size_t kIntMax = 20;     // "-9223372036854775808"
inline constexpr size_t kPercentMax = 8;  // "100.0000"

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

// file  format  records  bases  gc  at  gc_percent
void append_file_row(std::string& out, std::string_view file, std::string_view format,
                     int64_t records, int64_t bases, int64_t gc, int64_t at);

// file  name  length  gc  at  gc_percent
inline size_t record_row_max(std::string_view file, std::string_view name) {
  return file.size() + name.size() + 3 * kIntMax + kPercentMax + 6;
}
char* write_record_row(char* out, std::string_view file, std::string_view name, int64_t length,
                       int64_t gc, int64_t at, PercentCache& percents);
void append_record_row(std::string& out, std::string_view file, std::string_view name,
                       int64_t length, int64_t gc, int64_t at);

// name  start  end  gc_percent (bedGraph)
inline size_t window_row_max(std::string_view name) {
  return name.size() + 2 * kIntMax + kPercentMax + 4;
}
char* write_window_row(char* out, std::string_view name, int64_t start, int64_t end, int64_t gc,
                       int64_t at, PercentCache& percents);
void append_window_row(std::string& out, std::string_view name, int64_t start, int64_t end,
                       int64_t gc, int64_t at);

// file  name  start  end  gc  at  other  gc_percent (--window-table; other:
// the bases that are neither G/C nor A/T)
inline size_t window_table_row_max(std::string_view file, std::string_view name) {
  return file.size() + name.size() + 5 * kIntMax + kPercentMax + 8;
}
char* write_window_table_row(char* out, std::string_view file, std::string_view name, int64_t start,
                             int64_t end, int64_t gc, int64_t at, PercentCache& percents);

// A number of records, shared out over bins: 2 digits after the point.
void append_share(std::string& out, double value);

// 101 rows: file  percent  records  curve, for percent 0 ... 100
void append_histogram_rows(std::string& out, std::string_view file, const Bins& bins,
                           const Bins& curve);

}  // namespace gcstat

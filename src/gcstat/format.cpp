#include "gcstat/format.h"

#include <charconv>

namespace gcstat {

void append_int(std::string& out, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_percent(std::string& out, int64_t gc, int64_t at) {
  const int64_t acgt = gc + at;
  if (acgt == 0) {
    out += "NA";
    return;
  }
  // 100 followed by at most 19 digits of an int64 share and 4 decimals: 32 suffice.
  char digits[32];
  const double percent = 100.0 * double(gc) / double(acgt);
  const auto end =
      std::to_chars(digits, digits + sizeof digits, percent, std::chars_format::fixed, 4).ptr;
  out.append(digits, end);
}

std::string_view format_name(bool empty, bool fasta) {
  if (empty) return "-";
  return fasta ? "FASTA" : "FASTQ";
}

void append_file_row(std::string& out, std::string_view file, std::string_view format,
                     int64_t records, int64_t bases, int64_t gc, int64_t at) {
  out += file;
  out += '\t';
  out += format;
  out += '\t';
  append_int(out, records);
  out += '\t';
  append_int(out, bases);
  out += '\t';
  append_int(out, gc);
  out += '\t';
  append_int(out, at);
  out += '\t';
  append_percent(out, gc, at);
  out += '\n';
}

void append_record_row(std::string& out, std::string_view file, std::string_view name,
                       int64_t length, int64_t gc, int64_t at) {
  out += file;
  out += '\t';
  out += name;
  out += '\t';
  append_int(out, length);
  out += '\t';
  append_int(out, gc);
  out += '\t';
  append_int(out, at);
  out += '\t';
  append_percent(out, gc, at);
  out += '\n';
}

void append_window_row(std::string& out, std::string_view name, int64_t start, int64_t end,
                       int64_t gc, int64_t at) {
  out += name;
  out += '\t';
  append_int(out, start);
  out += '\t';
  append_int(out, end);
  out += '\t';
  append_percent(out, gc, at);
  out += '\n';
}

void append_histogram_rows(std::string& out, std::string_view file,
                           const std::array<int64_t, 101>& bins) {
  for (int percent = 0; percent <= 100; ++percent) {
    out += file;
    out += '\t';
    append_int(out, percent);
    out += '\t';
    append_int(out, bins[size_t(percent)]);
    out += '\n';
  }
}

}  // namespace gcstat

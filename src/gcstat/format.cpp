#include "gcstat/format.h"

#include <charconv>
#include <cmath>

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
  const double percent = 100.0 * double(gc) / double(acgt);
  // printf's digits are those of the exact value of `percent` rounded to 4
  // decimals. percent * 10^4 (at most 10^6) is computed within 2^-33 of its
  // exact value, so unless it lies that close to a half, the nearest integer
  // to it gives the same digits; the rare near-half goes to the exact
  // conversion. Millions of record rows make the difference worth having.
  const double scaled = percent * 10000.0;
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (percent >= 0 && percent <= 100 && std::fabs(fraction - 0.5) > 1e-6) {
    const uint64_t units = uint64_t(whole) + (fraction > 0.5 ? 1 : 0);
    append_int(out, int64_t(units / 10000));
    char decimals[5] = {'.', 0, 0, 0, 0};
    uint64_t rest = units % 10000;
    for (int i = 4; i >= 1; --i, rest /= 10) decimals[i] = char('0' + rest % 10);
    out.append(decimals, 5);
    return;
  }
  char digits[32];  // "100.0000" at most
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

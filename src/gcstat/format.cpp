/*
 * Turns counts and names into the bytes of table rows. The write_* functions write at a pointer,
 * without checking bounds or adding a terminator, and return the place just past what they wrote,
 * so a row is a chain of such calls. append_row carries them over to strings: it makes room at the
 * end, runs a writer there and cuts the string back to what was used.
 */
#include "gcstat/format.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace gcstat {
namespace {

// The digits of v, for v from 0 to 99, stand at offset 2 * v: 37 is read from offset 74.
constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Adds a row of at most `max` bytes made by `write` to `out`.
template <typename Write>
void append_row(std::string& out, size_t max, Write write) {
  // The writer is not told where the room ends, so `max` has to cover the longest text it can
  // produce; the second resize drops what it left unused.
  const size_t start = out.size();
  out.resize(start + max);
  char* end = write(out.data() + start);
  out.resize(size_t(end - out.data()));
}

}  // namespace

char* write_int(char* out, int64_t value) {
  // Lengths and counts of reads are mostly below 10^4: two digits at a time.
  if (value >= 0 && value < 10000) {
    const auto v = uint32_t(value);
    if (v < 10) {
      *out = char('0' + v);
      return out + 1;
    }
    // From 100 on, the hundreds go first and the last two digits follow as a pair: 705 gives 7 and
    // then 05, 4075 gives 40 and then 75, so inner zeros are kept.
    if (v >= 100) {
      const uint32_t high = v / 100;
      if (high < 10) {
        *out++ = char('0' + high);
      } else {
        std::memcpy(out, kTwoDigits + 2 * high, 2);
        out += 2;
      }
    }
    std::memcpy(out, kTwoDigits + 2 * (v % 100), 2);
    return out + 2;
  }
  return std::to_chars(out, out + kIntMax, value).ptr;
}

char* write_percent(char* out, int64_t gc, int64_t at) {
  const int64_t acgt = gc + at;
  if (acgt == 0) return put(out, "NA");
  // printf's digits are those of the exact value of the double
  // 100.0 * gc / acgt rounded to 4 decimals. That double and `scaled` below
  // are both within 10^-9 of 10^4 times the exact quotient, so unless
  // `scaled` lies that close to a half, its nearest integer gives the same
  // digits; near a half, the exact conversion of the double decides.
  const double scaled = double(gc) * 1e6 / double(acgt);
  if (scaled >= 0 && scaled <= 1e6) {
    // With gc = 2 and at = 1, scaled is 666666.67: whole is 666666, the fraction 0.67 takes units
    // up to 666667, and 66 and 6667 make 66.6667.
    const int64_t whole = int64_t(scaled);  // truncation: the floor, as scaled >= 0
    const double fraction = scaled - double(whole);
    if (fraction < 0.5 - 1e-6 || fraction > 0.5 + 1e-6) {
      const uint32_t units = uint32_t(whole) + (fraction > 0.5 ? 1 : 0);
      const uint32_t integer = units / 10000, rest = units % 10000;
      out = write_int(out, integer);
      *out = '.';
      std::memcpy(out + 1, kTwoDigits + 2 * (rest / 100), 2);
      std::memcpy(out + 3, kTwoDigits + 2 * (rest % 100), 2);
      return out + 5;
    }
  }
  // gc = 1 and at = 127 give scaled = 7812.5, a half, so the double 0.78125 itself is converted,
  // to 0.7812.
  const double percent = 100.0 * double(gc) / double(acgt);
  return std::to_chars(out, out + kPercentMax, percent, std::chars_format::fixed, 4).ptr;
}

void append_int(std::string& out, int64_t value) {
  append_row(out, kIntMax, [&](char* p) { return write_int(p, value); });
}

void append_percent(std::string& out, int64_t gc, int64_t at) {
  append_row(out, kPercentMax, [&](char* p) { return write_percent(p, gc, at); });
}

std::string_view format_name(bool empty, bool fasta) {
  if (empty) return "-";
  return fasta ? "FASTA" : "FASTQ";
}

void append_file_row(std::string& out, std::string_view file, std::string_view format,
                     int64_t records, int64_t bases, int64_t gc, int64_t at) {
  const size_t max = file.size() + format.size() + 4 * kIntMax + kPercentMax + 7;
  append_row(out, max, [&](char* p) {
    p = put(p, file);
    *p++ = '\t';
    p = put(p, format);
    for (int64_t n : {records, bases, gc, at}) {
      *p++ = '\t';
      p = write_int(p, n);
    }
    *p++ = '\t';
    p = write_percent(p, gc, at);
    *p++ = '\n';
    return p;
  });
}

char* write_record_row(char* p, std::string_view file, std::string_view name, int64_t length,
                       int64_t gc, int64_t at, PercentCache& percents) {
  p = put(p, file);
  *p++ = '\t';
  p = put(p, name);
  *p++ = '\t';
  p = write_int(p, length);
  *p++ = '\t';
  p = write_int(p, gc);
  *p++ = '\t';
  p = write_int(p, at);
  *p++ = '\t';
  // The cache copies kPercentMax bytes whatever the text's length: after NA the pointer moves on
  // by 2 and the newline lands on the third byte. The room for a row must therefore count the full
  // percent width.
  p = percents.write(p, gc, at);
  *p++ = '\n';
  return p;
}

void append_record_row(std::string& out, std::string_view file, std::string_view name,
                       int64_t length, int64_t gc, int64_t at) {
  // A cache made for one row saves nothing; it is here because the writer takes one. Code with
  // many rows should call write_record_row with a cache it keeps.
  PercentCache percents;
  append_row(out, record_row_max(file, name),
             [&](char* p) { return write_record_row(p, file, name, length, gc, at, percents); });
}

char* write_window_row(char* p, std::string_view name, int64_t start, int64_t end, int64_t gc,
                       int64_t at, PercentCache& percents) {
  p = put(p, name);
  *p++ = '\t';
  p = write_int(p, start);
  *p++ = '\t';
  p = write_int(p, end);
  *p++ = '\t';
  p = percents.write(p, gc, at);
  *p++ = '\n';
  return p;
}

void append_window_row(std::string& out, std::string_view name, int64_t start, int64_t end,
                       int64_t gc, int64_t at) {
  PercentCache percents;
  append_row(out, window_row_max(name),
             [&](char* p) { return write_window_row(p, name, start, end, gc, at, percents); });
}

char* write_window_table_row(char* p, std::string_view file, std::string_view name, int64_t start,
                             int64_t end, int64_t gc, int64_t at, PercentCache& percents) {
  p = put(p, file);
  *p++ = '\t';
  p = put(p, name);
  // The last number is what remains of the window: 0 to 100 with gc = 40 and at = 50 leaves 10.
  for (int64_t n : {start, end, gc, at, end - start - gc - at}) {
    *p++ = '\t';
    p = write_int(p, n);
  }
  *p++ = '\t';
  p = percents.write(p, gc, at);
  *p++ = '\n';
  return p;
}

void append_share(std::string& out, double value) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%.2f", value);
  // snprintf returns the length it wanted, or a negative number on failure: the clamp keeps the
  // append inside `text` and turns a failure into no text.
  out.append(text, size_t(std::clamp(n, 0, int(sizeof text) - 1)));
}

void append_histogram_rows(std::string& out, std::string_view file, const Bins& bins,
                           const Bins& curve) {
  // Bins of 0 get their row too: check_tables in merge.cpp accepts a file's histogram only with
  // the percents 0 to 100 complete and in order.
  for (int percent = 0; percent <= 100; ++percent) {
    out += file;
    out += '\t';
    append_int(out, percent);
    out += '\t';
    append_share(out, bins[size_t(percent)]);
    out += '\t';
    append_share(out, curve[size_t(percent)]);
    out += '\n';
  }
}

}  // namespace gcstat

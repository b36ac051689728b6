// The writers of the tables' rows and fields (names escaped, percents to
// four decimals) and the readers that take those fields back.
#include "gcstat/writers/format.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace gcstat {
namespace {

// What each byte of a name is written as after a backslash, or 0 for a byte
// written as it is.
constexpr std::array<char, 256> kEscapes = [] {
  // Bytes left at 0 are copied as they stand. The backslash needs its own escape: otherwise a name
  // holding a real backslash and a t would read back as a tab.
  std::array<char, 256> e{};
  e['\t'] = 't';
  e['\n'] = 'n';
  e['\r'] = 'r';
  e['\\'] = '\\';
  return e;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits as write_int writes a value >= 0: "0", or without a leading 0;
// nullopt past INT64_MAX.
std::optional<int64_t> read_digits(std::string_view text) {
  // INT64_MAX has 19 digits, so longer text is out of range whatever it holds. Refusing a leading
  // 0 leaves each value one spelling: "0" and "70" pass, "070" and "" do not.
  if (text.empty() || text.size() > 19 || (text[0] == '0' && text.size() > 1)) return std::nullopt;
  uint64_t value = 0;  // 19 digits fit in 64 bits
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
  }
  // 19 digits can still be too many: 9999999999999999999 fits in uint64_t but not in int64_t, so
  // this must come before the cast.
  if (value > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return int64_t(value);
}

// An integer part as read_digits reads it, a point and exactly `decimals`
// decimals: the value in units of 10^-decimals, nullopt past INT64_MAX.
std::optional<int64_t> read_fixed(std::string_view text, size_t decimals, int64_t unit) {
  // The caller passes `unit` as 10 to the power `decimals`. With 4 and 10000, "12.3456" gives 12 *
  // 10000 + 3456 = 123456; "12.3" and "12" are refused.
  const size_t point = text.find('.');
  if (point == std::string_view::npos || text.size() - point - 1 != decimals) return std::nullopt;
  const std::optional<int64_t> whole = read_digits(text.substr(0, point));
  if (!whole) return std::nullopt;
  int64_t fraction = 0;
  for (const char c : text.substr(point + 1)) {
    if (!is_digit(c)) return std::nullopt;
    fraction = fraction * 10 + (c - '0');
  }
  // Tested by division, before the multiplication, because signed overflow in the line below would
  // be undefined.
  if (*whole > (std::numeric_limits<int64_t>::max() - fraction) / unit) return std::nullopt;
  return *whole * unit + fraction;
}

// The two digits of n, for n from 0 to 99, start at offset 2 * n.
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
  // An offset, not a pointer, since the resize may move the buffer. For the same reason `write`
  // must not read from a view into `out`. It returns the end of what it wrote, and the second
  // resize cuts off the unused room.
  const size_t start = out.size();
  out.resize(start + max);
  char* end = write(out.data() + start);
  out.resize(size_t(end - out.data()));
}

}  // namespace

// Writes no terminator and checks no bound: the caller provides room for twice the name's length,
// the case where each byte is escaped.
char* write_name(char* out, std::string_view name) {
  for (const char c : name) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative
    // index.
    const char escape = kEscapes[uint8_t(c)];
    if (escape) {
      out[0] = '\\';
      out[1] = escape;
      out += 2;
    } else {
      *out++ = c;
    }
  }
  return out;
}

void append_name(std::string& out, std::string_view name) {
  append_row(out, name_max(name), [&](char* p) { return write_name(p, name); });
}

// Accepts just what write_name can produce, the empty field included.
bool is_name(std::string_view field) {
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '\\') {
      // A backslash that ends the field escapes nothing.
      if (++i == field.size()) return false;
      const char e = field[i];
      if (e != 't' && e != 'n' && e != 'r' && e != '\\') return false;
    } else if (kEscapes[uint8_t(c)]) {
      return false;  // a tab, newline or carriage return, not written as such
    }
  }
  return true;
}

std::optional<std::string> read_name(std::string_view field) {
  if (!is_name(field)) return std::nullopt;
  std::string name;
  name.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      name += field[i];
      continue;
    }
    // is_name has already made sure that a byte follows and that it is one of the four escapes, so
    // the default case can only be a backslash.
    switch (field[++i]) {
      case 't': name += '\t'; break;
      case 'n': name += '\n'; break;
      case 'r': name += '\r'; break;
      default: name += '\\'; break;
    }
  }
  return name;
}

std::optional<int64_t> read_count(std::string_view field) { return read_digits(field); }

std::optional<int64_t> read_percent(std::string_view field) {
  // write_percent gives "NA" when there is nothing to divide by; it comes back as a marker, not as
  // a failed read.
  if (field == "NA") return kNoPercent;
  const std::optional<int64_t> units = read_fixed(field, 4, 10000);
  // In units of 0.0001 percent, 100.0000 is 1000000, the highest value accepted.
  if (!units || *units > 1000000) return std::nullopt;
  return units;
}

// In hundredths: "3.07" gives 307. Unlike read_percent, it sets no upper limit but INT64_MAX.
std::optional<int64_t> read_share(std::string_view field) { return read_fixed(field, 2, 100); }

char* write_int(char* out, int64_t value) {
  // Lengths and counts of reads are mostly below 10^4: two digits at a time.
  if (value >= 0 && value < 10000) {
    const auto v = uint32_t(value);
    if (v < 10) {
      *out = char('0' + v);
      return out + 1;
    }
    // 1234 goes out as 12 then 34, and 105 as 1 then 05; from 10 to 99 only the last pair is
    // written.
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
  // Negative values and those from 10000 up; `out` needs kIntMax bytes.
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
  // Keeps the truncation and the split into digits within range; a negative count can fall
  // outside.
  if (scaled >= 0 && scaled <= 1e6) {
    const int64_t whole = int64_t(scaled);  // truncation: the floor, as scaled >= 0
    const double fraction = scaled - double(whole);
    // For gc 2 and at 1, `scaled` is about 666666.67: the fraction is clear of a half, units
    // become 666667 and the text is 66.6667. For gc 1 and at 127 it is 7812.5, a half, so the
    // conversion below decides.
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
  // Tested first, so `fasta` has no effect for an empty file.
  if (empty) return "-";
  return fasta ? "FASTA" : "FASTQ";
}

bool is_format_name(std::string_view field) {
  for (const std::string_view name : {"FASTA", "FASTQ", "SAM", "BAM", "CRAM", "-"})
    if (field == name) return true;
  return false;
}

void append_file_row(std::string& out, std::string_view file, std::string_view format,
                     int64_t records, int64_t bases, int64_t gc, int64_t at) {
  // The 7 is six tabs and the newline. A column added below must be counted here too, or the row
  // overruns its room.
  const size_t max = name_max(file) + format.size() + 4 * kIntMax + kPercentMax + 7;
  append_row(out, max, [&](char* p) {
    p = write_name(p, file);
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

// The caller provides record_row_max(file, name) bytes at `p`, and passes the same `percents` from
// row to row so that repeated pairs can be reused.
char* write_record_row(char* p, std::string_view file, std::string_view name, int64_t length,
                       int64_t gc, int64_t at, PercentCache& percents) {
  p = write_name(p, file);
  *p++ = '\t';
  p = write_name(p, name);
  *p++ = '\t';
  p = write_int(p, length);
  *p++ = '\t';
  p = write_int(p, gc);
  *p++ = '\t';
  p = write_int(p, at);
  *p++ = '\t';
  p = percents.write(p, gc, at);
  *p++ = '\n';
  return p;
}

void append_record_row(std::string& out, std::string_view file, std::string_view name,
                       int64_t length, int64_t gc, int64_t at) {
  // A new cache for each call, so nothing is reused between rows; loops over many rows do better
  // with write_record_row.
  PercentCache percents;
  append_row(out, record_row_max(file, name),
             [&](char* p) { return write_record_row(p, file, name, length, gc, at, percents); });
}

// Writes `start` and `end` as given and does not name the file.
char* write_window_row(char* p, std::string_view name, int64_t start, int64_t end, int64_t gc,
                       int64_t at, PercentCache& percents) {
  p = write_name(p, name);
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
  p = write_name(p, file);
  *p++ = '\t';
  p = write_name(p, name);
  // The last number is the bases that are neither G/C nor A/T: a window from 0 to 100 with gc 40
  // and at 55 has 5.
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
  // snprintf returns the length it wanted, or a negative number on error. The clamp turns these
  // into at most the 63 characters really stored, or none.
  out.append(text, size_t(std::clamp(n, 0, int(sizeof text) - 1)));
}

// Takes values >= 0, as the remainder indexes the digit table. 1205 gives "12", a point and "05",
// with no rounding through a double.
void append_hundredths(std::string& out, int64_t hundredths) {
  append_int(out, hundredths / 100);
  out += '.';
  out.append(kTwoDigits + 2 * (hundredths % 100), 2);
}

namespace {

// `records(p)` appends the field of bin p to the same `out`, between the two tabs, which lets both
// kinds of bins share the row layout.
template <typename Records>
void append_histogram(std::string& out, std::string_view file, const Records& records,
                      const Bins& curve) {
  // Escaped once and reused for all the rows.
  std::string name;
  append_name(name, file);
  // Both ends are included, so a file gets 101 rows, empty bins too, and the bins and the curve
  // must reach index 100.
  for (int percent = 0; percent <= 100; ++percent) {
    out += name;
    out += '\t';
    append_int(out, percent);
    out += '\t';
    records(size_t(percent));
    out += '\t';
    append_share(out, curve[size_t(percent)]);
    out += '\n';
  }
}

}  // namespace

void append_histogram_rows(std::string& out, std::string_view file, const Bins& bins,
                           const Bins& curve) {
  append_histogram(
      out, file, [&](size_t p) { append_share(out, bins[p]); }, curve);
}

// The bins here are whole hundredths, written exactly; the curve is still rounded by append_share.
void append_histogram_rows(std::string& out, std::string_view file, const Hundredths& bins,
                           const Bins& curve) {
  append_histogram(
      out, file, [&](size_t p) { append_hundredths(out, bins[p]); }, curve);
}

}  // namespace gcstat

// Reading back and checking the tables of earlier runs: the line reader, the
// kinds of table by their headers, and the check of every row's fields.
#include "gcstat/commands/tables.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "decompress/status.h"
#include "gcstat/writers/sink.h"

namespace gcstat::tables {

TableText::TableText(const std::string& path) : file_(::gzopen(path.c_str(), "rb")) {
  if (!file_)
    error_ = std::string("cannot read: ") + std::strerror(errno ? errno : ENOMEM);
  else
    ::gzbuffer(file_, 1 << 16);
}
TableText::~TableText() {
  if (file_) ::gzclose(file_);
}

bool TableText::next(std::string_view& line) {
  if (!file_ || !error_.empty()) return false;
  for (;;) {
    const char* begin = buffer_.data() + at_;
    // Bytes before scanned_ were looked through for a line end already.
    const size_t from = std::max(at_, scanned_);
    const char* nl =
        static_cast<const char*>(std::memchr(buffer_.data() + from, '\n', buffer_.size() - from));
    if (nl) {
      line = std::string_view(begin, size_t(nl - begin));
      at_ += line.size() + 1;
      scanned_ = at_;
      ++number_;
      return true;
    }
    scanned_ = buffer_.size();
    if (ended_) {
      if (at_ == buffer_.size()) return false;
      line = std::string_view(begin, buffer_.size() - at_);
      at_ = buffer_.size();
      ++number_;
      cut_ = true;
      return true;
    }
    buffer_.erase(0, at_);
    scanned_ -= at_;
    at_ = 0;
    const size_t kept = buffer_.size();
    buffer_.resize(kept + kRead);
    const int got = ::gzread(file_, buffer_.data() + kept, unsigned(kRead));
    buffer_.resize(kept + size_t(std::max(got, 0)));
    if (got <= 0) {
      int code = Z_OK;
      const char* text = ::gzerror(file_, &code);
      if (code == Z_BUF_ERROR)
        error_ = fastx::data_failure(fastx::DecodeStatus::truncated_data, fastx::Compression::gzip);
      else if (code == Z_DATA_ERROR)
        error_ = fastx::data_failure(fastx::DecodeStatus::corrupt_data, fastx::Compression::gzip);
      else if (code == Z_ERRNO)
        error_ = std::string("read error: ") + std::strerror(errno);
      else if (code != Z_OK && code != Z_STREAM_END)
        error_ = text;
      if (!error_.empty()) return false;
      ended_ = true;
    }
  }
}

namespace {

using C = Column;
constexpr KindOf kKinds[] = {
    {Kind::files,
     kFilesHeader,
     "per-file table",
     {C::name, C::format, C::count, C::count, C::count, C::count, C::percent}},
    {Kind::records,
     kRecordsHeader,
     "per-record table",
     {C::name, C::name, C::count, C::count, C::count, C::percent}},
    {Kind::histogram,
     kHistogramHeader,
     "histogram table",
     {C::name, C::whole_percent, C::share, C::share}},
    {Kind::window_table,
     kWindowTableHeader,
     "window table",
     {C::name, C::name, C::count, C::count, C::count, C::count, C::count, C::percent}},
};

const KindOf* kind_of(std::string_view header_line) {
  for (const KindOf& k : kKinds)
    if (k.header.substr(0, k.header.size() - 1) == header_line) return &k;
  return nullptr;
}

// `line` cut at its tabs into `fields`.
void split(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  for (size_t from = 0;;) {
    const size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
    if (tab == std::string_view::npos) return;
    from = tab + 1;
  }
}

// A field as a message shows it: quoted, escaped as a name (one line
// whatever it holds), and cut when long.
std::string shown(std::string_view field) {
  constexpr size_t kMost = 40;
  std::string text;
  append_name(text, field.substr(0, kMost));
  return "'" + text + (field.size() > kMost ? "...'" : "'");
}

// The first field of a checked row that its column does not hold as the
// table's writer writes it, said as a message's text; nothing when every
// field is one the writer could have written. `names`: the header's column
// names. Histogram percents are left to the caller, which knows the one due.
std::optional<std::string> row_fault(const KindOf& kind, const std::vector<std::string_view>& names,
                                     const std::vector<std::string_view>& fields) {
  std::optional<int64_t> gc, at;  // the row's, for its percent
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string_view f = fields[i];
    const auto what = [&] { return std::string(names[i]) + ": "; };  // only for a fault
    switch (kind.columns[i]) {
      case Column::name:
        if (!is_name(f)) {
          if (f.find('\r') != std::string_view::npos)
            return what() + "a carriage return, which a name holds as \\r";
          return what() +
                 "a backslash that is none of \\t, \\n, \\r and \\\\ (a name's only escapes)";
        }
        break;
      case Column::format:
        if (!is_format_name(f))
          return what() + shown(f) + " is not FASTA, FASTQ, SAM, BAM, CRAM or -";
        break;
      case Column::count: {
        const std::optional<int64_t> n = read_count(f);
        if (!n) return what() + shown(f) + " is not a count (digits, at most 9223372036854775807)";
        if (names[i] == "gc") gc = n;
        if (names[i] == "at") at = n;
        break;
      }
      case Column::percent: {
        const std::optional<int64_t> p = read_percent(f);
        if (!p) return what() + shown(f) + " is not a percent (0.0000 to 100.0000) or NA";
        // Every table with a percent column has gc and at before it.
        const bool none = *gc == 0 && *at == 0;
        if (none != (*p == kNoPercent))
          return what() + shown(f) + " where gc + at is " +
                 (none ? std::string("0 (NA)") : "not 0");
        break;
      }
      case Column::whole_percent: break;
      case Column::share:
        if (!read_share(f))
          return what() + shown(f) +
                 " is not a number with 2 decimals (at most 92233720368547758.07)";
        break;
    }
  }
  return std::nullopt;
}
}  // namespace

// Checks every table, in order: each one of `kind` (the first table's when
// null), whole, every field as vandu_gcstat writes it, and naming no file an
// earlier table names. Returns the message of the first fault, or nothing.
std::optional<std::string> check_tables(const std::vector<std::string>& paths, Keep keep,
                                        Checked& checked) {
  std::map<std::string, size_t, std::less<>> seen;  // file -> the table that named it
  std::vector<std::string_view> names, fields;
  for (size_t t = 0; t < paths.size(); ++t) {
    const std::string& path = paths[t];
    // A table is read twice (checked, then copied): a pipe would be empty
    // the second time.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return message(path, "not a regular file (a table is read twice: give a file, not a pipe)");
    TableText text(path);
    auto at = [&](const std::string& why) {
      return message(path + ":" + std::to_string(text.number()), why);
    };
    std::string_view line;
    if (!text.next(line)) {
      if (!text.error().empty()) return message(path, text.error());
      return message(path + ":1", "empty, not a table of vandu_gcstat");
    }
    const KindOf* kind = kind_of(line);
    if (!kind) return at("not a table of vandu_gcstat");
    if (text.cut()) return at("the table ends inside a row (cut short?)");
    if (!checked.kind) checked.kind = kind;
    if (kind != checked.kind)
      return at(std::string("a ") + kind->name + ", where " + paths[0] + " is a " +
                checked.kind->name);
    split(kind->header.substr(0, kind->header.size() - 1), names);
    bool any = false;   // rows so far
    std::string file;   // of the row before, as the table writes it
    int percent = 101;  // histograms: the percent the next row must have (101: a new file)
    Histogram histogram;
    while (text.next(line)) {
      if (text.cut()) return at("the table ends inside a row (cut short?)");
      split(line, fields);
      if (fields.size() != names.size())
        return at("a row of " + std::to_string(fields.size()) + " fields, where the table has " +
                  std::to_string(names.size()));
      if (auto fault = row_fault(*kind, names, fields)) return at(*fault);
      const std::string_view row_file = fields[0];
      if (!any || row_file != file) {
        if (kind->kind == Kind::histogram && percent != 101)
          return at("the histogram of " + file + " ends at percent " + std::to_string(percent));
        any = true;
        file = std::string(row_file);
        const auto [it, added] = seen.emplace(file, t);
        if (!added && it->second != t) return at(file + " is also in " + paths[it->second]);
      }
      if (kind->kind != Kind::histogram) continue;
      // file  gc_percent  records  curve, for gc_percent 0 ... 100
      if (percent == 101) {
        percent = 0;
        if (keep == Keep::each) histogram.file = *read_name(file);
      }
      if (fields[1] != std::to_string(percent))
        return at("not the row of percent " + std::to_string(percent) + " of " + file);
      const int64_t records = *read_share(fields[2]);
      int64_t& sum = checked.sum[size_t(percent)];
      if (keep == Keep::sum && __builtin_add_overflow(sum, records, &sum))
        return at("records: the sum at percent " + std::to_string(percent) +
                  " passes 92233720368547758.07");
      histogram.bins[size_t(percent)] = double(records) / 100;
      if (++percent == 101 && keep == Keep::each) checked.histograms.push_back(histogram);
    }
    if (!text.error().empty()) return message(path, text.error());
    if (kind->kind == Kind::histogram && percent != 101)
      return at("the histogram of " + file + " ends at percent " + std::to_string(percent));
    checked.lines.push_back(text.number());
  }
  return std::nullopt;
}

}  // namespace gcstat::tables

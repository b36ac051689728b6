// Arbitrary bytes as saved vandu_gcstat tables through merge and plot. The
// first byte picks the command; the rest is cut at each "\xfe\xfe\0" into up
// to four tables (plain or, when the bytes say so, gzip). Nothing may crash, and a
// merge that succeeds has written exactly one header and every table's rows:
// its output's size follows from the tables' sizes, or with --sum is one
// header and 101 rows.
//
// The same pieces are also names and fields for the tables' writers and
// readers: a name written by the writers reads back as itself and leaves its
// row one line of its fields; a field the readers take is the one the writers
// write for its value; and a table of those names (its kind picked by the
// first byte) goes through merge unchanged and through plot.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "gcstat/commands/merge.h"
#include "gcstat/writers/format.h"

namespace {

const std::string& scratch() {
  static const std::string dir = [] {
    char name[] = "/tmp/fuzz_tables.XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    return std::string(name);
  }();
  return dir;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A name and the fields of `text` through the writers and readers.
void check_fields(const std::string& text) {
  std::string field;
  gcstat::append_name(field, text);
  if (field.find_first_of("\t\n\r") != std::string::npos) std::abort();
  if (!gcstat::is_name(field) || gcstat::read_name(field) != text) std::abort();
  if (gcstat::is_name(text) != gcstat::read_name(text).has_value()) std::abort();
  std::string back;
  if (const auto n = gcstat::read_count(text)) {
    if (*n < 0) std::abort();
    gcstat::append_int(back, *n);
    if (back != text) std::abort();
  }
  if (const auto p = gcstat::read_percent(text)) {
    back = *p == gcstat::kNoPercent ? "NA" : "";
    if (*p != gcstat::kNoPercent) {
      if (*p < 0 || *p > 1000000) std::abort();
      gcstat::append_int(back, *p / 10000);
      char decimals[8];
      std::snprintf(decimals, sizeof decimals, ".%04d", int(*p % 10000));
      back += decimals;
    }
    if (back != text) std::abort();
  }
  if (const auto h = gcstat::read_share(text)) {
    back.clear();
    gcstat::append_hundredths(back, *h);
    if (back != text) std::abort();
  }
}

// A table of `kind` (0 ... 3) naming its files and records by `names`, as a
// run writes it.
std::string table_of(int kind, const std::vector<std::string>& names, size_t seed) {
  std::string table;
  gcstat::PercentCache percents;
  for (size_t i = 0; i < names.size(); ++i) {
    const int64_t gc = int64_t((seed + i) % 5), at = int64_t((seed / 5 + i) % 3);
    const std::string& file = names[i];
    const std::string& name = names[(i + 1) % names.size()];
    switch (kind) {
      case 0: gcstat::append_file_row(table, file, "FASTQ", 1, gc + at, gc, at); break;
      case 1: gcstat::append_record_row(table, file, name, gc + at + 2, gc, at); break;
      case 2: {
        gcstat::Bins bins{}, curve{};
        bins[size_t(seed + i) % 101] = double(gc) + 0.25;
        curve[size_t(seed) % 101] = double(at) / 3;
        gcstat::append_histogram_rows(table, file, bins, curve);
        break;
      }
      default: {
        const size_t at_end = table.size();
        table.resize(at_end + gcstat::window_table_row_max(file, name));
        char* end = gcstat::write_window_table_row(table.data() + at_end, file, name, 10, 20 + gc,
                                                   gc, at, percents);
        table.resize(size_t(end - table.data()));
      }
    }
  }
  const std::string_view headers[] = {gcstat::kFilesHeader, gcstat::kRecordsHeader,
                                      gcstat::kHistogramHeader, gcstat::kWindowTableHeader};
  return std::string(headers[kind]) + table;
}

int memfd_of(const std::string& text) {
  const int fd = ::memfd_create("table", 0);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
  return fd;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int command = data[0] % 3;            // merge, merge --sum, plot
  static constexpr char kCut[] = "\xfe\xfe";  // and its NUL
  std::vector<std::string> texts(1);
  for (size_t i = 1; i < size; ++i) {
    if (i + 3 <= size && std::memcmp(data + i, kCut, 3) == 0 && texts.size() < 4) {
      texts.emplace_back();
      i += 2;
    } else {
      texts.back() += char(data[i]);
    }
  }
  std::vector<std::string> paths;
  std::vector<int> fds;
  for (const std::string& text : texts) {
    const int fd = memfd_of(text);
    fds.push_back(fd);
    paths.push_back("/proc/self/fd/" + std::to_string(fd));
  }
  const std::string out = scratch() + "/out.tsv";
  ::unlink(out.c_str());
  if (command < 2) {
    gcstat::MergeOptions o;
    o.output = out;
    o.sum = command == 1;
    o.tables = paths;
    const int status = gcstat::merge(o);
    const std::string merged = slurp(out);
    if (status != 0 && !merged.empty()) std::abort();  // a refusal leaves nothing
    if (status == 0) {
      const size_t header = merged.find('\n') + 1;
      if (header == 0) std::abort();
      if (o.sum) {
        size_t lines = 0;
        for (char c : merged) lines += c == '\n';
        if (lines != 102) std::abort();
      } else {
        size_t want = header;
        bool plain = true;  // gzip tables: their sizes say nothing of their text's
        for (const std::string& text : texts) {
          plain = plain && text.size() >= 2 && text[0] != '\x1f';
          if (plain && text.size() < header) std::abort();
          if (plain) want += text.size() - header;
        }
        if (plain && merged.size() != want) std::abort();
      }
    }
  } else {
    gcstat::PlotOptions o;
    o.plot = out;
    o.multiqc = scratch() + "/mq";
    o.tables = paths;
    gcstat::plot(o);
  }
  for (int fd : fds) ::close(fd);

  for (const std::string& text : texts) {
    check_fields(text);
    for (size_t from = 0; from <= text.size();) {  // and each of its tab-separated fields
      const size_t tab = std::min(text.find('\t', from), text.size());
      check_fields(text.substr(from, tab - from));
      from = tab + 1;
    }
  }
  const int kind = data[0] / 3 % 4;
  const std::string table = table_of(kind, texts, size);
  const int fd = memfd_of(table);
  gcstat::MergeOptions again;
  again.output = out;
  again.tables = {"/proc/self/fd/" + std::to_string(fd)};
  ::unlink(out.c_str());
  if (gcstat::merge(again) != 0 || slurp(out) != table) std::abort();
  if (kind == 2) {
    gcstat::PlotOptions o;
    o.plot = out;
    o.multiqc = scratch() + "/mq";
    o.tables = again.tables;
    if (gcstat::plot(o) != 0) std::abort();
  }
  ::close(fd);
  return 0;
}

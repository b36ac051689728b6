// Names in vandu_gcstat's tables, whatever bytes they hold, and the fields
// that merge and plot take back: only those the tables' writers write.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gcstat/writers/format.h"
#include "gcstat/writers/multiqc.h"
#include "gcstat/writers/plot.h"
#include "support.h"

namespace {

using testing_support::data_path;
using testing_support::Output;
using testing_support::slurp;
using testing_support::TempDir;

// Runs argv[0] (looked up in PATH when it has no '/') in `cwd`, standard
// input /dev/null.
Output run(const std::vector<std::string>& argv, const std::string& cwd) {
  testing_support::RunOptions options;
  options.cwd = cwd;
  options.must_start = false;
  return testing_support::run_program(argv.at(0), argv, options);
}

Output gcstat_run(std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), VANDU_GCSTAT_BIN);
  return run(args, cwd);
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t from = 0;;) {
    const size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
    if (tab == std::string_view::npos) return fields;
    from = tab + 1;
  }
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t from = 0; from < text.size();) {
    const size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return lines;
}

// ------------------------------------------------------- names as written

struct NameCase {
  std::string name;
  std::string field;  // as a table writes it
};

const NameCase kNameCases[] = {
    {"runs/S1_R1.fastq.gz", "runs/S1_R1.fastq.gz"},
    {"", ""},
    {"a\tb", "a\\tb"},
    {"a\nb", "a\\nb"},
    {"a\rb", "a\\rb"},
    {"C:\\data\\x.fa", "C:\\\\data\\\\x.fa"},
    {"\\t", "\\\\t"},  // a backslash and a t: no tab when read back
    {"\t\n\r\\\\", "\\t\\n\\r\\\\\\\\"},
    // every other byte as it is: controls, DEL, bytes that are no UTF-8, UTF-8
    {std::string("\0\x01\x0b\x1b\x7f\x80\xff\xc3\xa9 \"'", 12),
     std::string("\0\x01\x0b\x1b\x7f\x80\xff\xc3\xa9 \"'", 12)},
};

// Each writer puts a name's escaped form in its column, so that its row keeps
// its fields and its line.
TEST(TableNames, EveryWriterEscapesItsNames) {
  for (const NameCase& c : kNameCases) {
    std::string text;
    gcstat::append_name(text, c.name);
    EXPECT_EQ(text, c.field) << c.field;
    EXPECT_EQ(gcstat::read_name(c.field), c.name) << c.field;

    struct Row {
      const char* writer;
      std::string text;
      std::vector<size_t> name_columns;
      size_t fields;
    };
    std::vector<Row> rows;
    text.clear();
    gcstat::append_file_row(text, c.name, "FASTA", 1, 4, 2, 2);
    rows.push_back({"file", text, {0}, 7});
    text.clear();
    gcstat::append_record_row(text, c.name, c.name, 4, 2, 2);
    rows.push_back({"record", text, {0, 1}, 6});
    text.clear();
    gcstat::append_window_row(text, c.name, 0, 4, 2, 2);
    rows.push_back({"bedGraph", text, {0}, 4});
    std::string table(gcstat::window_table_row_max(c.name, c.name), '\0');
    gcstat::PercentCache percents;
    table.resize(
        size_t(gcstat::write_window_table_row(table.data(), c.name, c.name, 0, 4, 2, 2, percents) -
               table.data()));
    rows.push_back({"window table", table, {0, 1}, 8});
    text.clear();
    gcstat::append_histogram_rows(text, c.name, gcstat::Bins{}, gcstat::Bins{});
    rows.push_back({"histogram", text.substr(0, text.find('\n') + 1), {0}, 4});
    for (const Row& r : rows) {
      ASSERT_FALSE(r.text.empty());
      EXPECT_EQ(r.text.find('\n'), r.text.size() - 1) << r.writer << ": " << c.field;
      const std::vector<std::string_view> fields =
          fields_of(std::string_view(r.text).substr(0, r.text.size() - 1));
      ASSERT_EQ(fields.size(), r.fields) << r.writer << ": " << c.field;
      for (size_t column : r.name_columns) EXPECT_EQ(fields[column], c.field) << r.writer;
    }
  }
}

// A field that no writer writes is no name.
TEST(TableNames, FieldsNoWriterWritesAreRefused) {
  for (const std::string field : {"a\\", "a\\x", "\\T", "\\0", "a\\\\\\", "a\rb", "a\tb", "a\nb"})
    EXPECT_EQ(gcstat::read_name(field), std::nullopt) << field;
  for (const std::string field : {"a\\\\", "\\\\\\t", "\\r\\n"})
    EXPECT_NE(gcstat::read_name(field), std::nullopt) << field;
}

// ------------------------------------- every byte in names, end to end

std::string hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) std::snprintf(two, sizeof two, "%02x", c), out += two;
  return out;
}

// Writes a tar (GNU format, names as raw bytes) of the given members, each
// holding `text`, by python3's tarfile.
void write_tar(const TempDir& dir, const std::string& tar, const std::vector<std::string>& members,
               const std::string& text) {
  std::string list;
  for (const std::string& m : members) list += hex(m) + "\n";
  dir.write(tar + ".names", list);
  dir.write(tar + ".text", text);
  dir.write(tar + ".py",
            "import io, sys, tarfile\n"
            "data = open(sys.argv[1] + '.text', 'rb').read()\n"
            "with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT, encoding='utf-8',\n"
            "                  errors='surrogateescape') as t:\n"
            "    for line in open(sys.argv[1] + '.names'):\n"
            "        name = bytes.fromhex(line.strip()).decode('utf-8', 'surrogateescape')\n"
            "        info = tarfile.TarInfo(name)\n"
            "        info.size = len(data)\n"
            "        t.addfile(info, io.BytesIO(data))\n");
  const Output o = run({"python3", tar + ".py", tar}, dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
}

// Runs python3 on `script` in `dir`: its standard output, or what went wrong.
std::string python(const TempDir& dir, const std::string& script) {
  dir.write("check.py", script);
  const Output o = run({"python3", "check.py"}, dir.path());
  return o.status == 0 ? o.out : "python3 failed (" + std::to_string(o.status) + "): " + o.err;
}

// Tables of names with every byte 0x00 ... 0xFF, as the writers write them:
// merge takes each back as it is, and two tables of halves of the rows
// merged are the whole table; plot reads the histogram's names.
TEST(TableNames, EveryByteThroughTheWritersAndMerge) {
  TempDir dir;
  std::string halves[4][2];
  const std::string_view headers[4] = {gcstat::kFilesHeader, gcstat::kRecordsHeader,
                                       gcstat::kHistogramHeader, gcstat::kWindowTableHeader};
  for (int k = 0; k < 4; ++k)
    for (int h = 0; h < 2; ++h) halves[k][h] = std::string(headers[k]);
  for (int b = 0; b < 256; ++b) {
    std::string name = "n";
    name += std::to_string(b);
    name.append(2, char(b));
    name += 'z';
    const std::string file = "f" + name;
    const int h = b % 2;
    gcstat::append_file_row(halves[0][h], file, "FASTQ", 1, 6, 3, 1);
    gcstat::append_record_row(halves[1][h], file, name, 6, 3, 1);
    gcstat::append_record_row(halves[1][h], file, name + name, 6, 0, 0);
    gcstat::Bins bins{}, curve{};
    bins[75] = 1;
    curve[74] = 0.25;
    gcstat::append_histogram_rows(halves[2][h], file, bins, curve);
    std::string& w = halves[3][h];
    const size_t at = w.size();
    w.resize(at + gcstat::window_table_row_max(file, name));
    gcstat::PercentCache percents;
    w.resize(
        size_t(gcstat::write_window_table_row(w.data() + at, file, name, 0, 6, 3, 1, percents) -
               w.data()));
  }
  const char* kinds[4] = {"f", "r", "h", "w"};
  for (int k = 0; k < 4; ++k) {
    const std::string whole = halves[k][0] + halves[k][1].substr(headers[k].size());
    dir.write(std::string(kinds[k]) + ".tsv", whole);
    dir.write(std::string(kinds[k]) + "0.tsv", halves[k][0]);
    dir.write(std::string(kinds[k]) + "1.tsv", halves[k][1]);
    const Output again = gcstat_run({"merge", std::string(kinds[k]) + ".tsv"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, whole) << kinds[k];
    const Output merged = gcstat_run(
        {"merge", std::string(kinds[k]) + "0.tsv", std::string(kinds[k]) + "1.tsv"}, dir.path());
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, whole) << kinds[k];
  }
  const Output drawn =
      gcstat_run({"plot", "-o", "p.svg", "--multiqc", "mq", "h0.tsv", "h1.tsv"}, dir.path());
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_EQ(python(dir, std::string("import json\n"
                                    "with open('mq/") +
                            gcstat::kMultiqcStats +
                            "', encoding='utf-8', errors='strict') as j:\n"
                            "    print(len(json.load(j)['data']))\n"),
            "256\n");
}

// Every byte a tar member's name can hold (all but NUL), and every byte a
// record's name can hold (all but the blank, tab and newline that end it, and
// NUL, which the reader does not keep in a name), goes through every table,
// the bedGraph and the MultiQC files; merge takes the tables back, and the
// tables of two runs merged are those of one run over both inputs, byte for
// byte.
TEST(TableNames, EveryByteInNamesThroughTablesAndMerge) {
  TempDir dir;
  std::vector<std::string> members[2];
  for (int b = 1; b < 256; ++b) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "m%02x-", b);
    members[b % 2].push_back(std::string(tag) + char(b) + ".fa");
  }
  std::string fasta;
  std::vector<std::string> records;
  for (int b = 1; b < 256; ++b) {
    if (b == ' ' || b == '\t' || b == '\n') continue;
    char tag[8];
    std::snprintf(tag, sizeof tag, "r%02x", b);
    records.push_back(std::string(tag) + char(b) + "x");
    fasta += ">" + records.back() + " description\tmore\nACGTAC\n";
  }
  write_tar(dir, "a.tar", members[0], fasta);
  write_tar(dir, "b.tar", members[1], fasta);

  auto tables = [](const std::string& prefix) {
    return std::vector<std::string>{"-w",
                                    "4",
                                    "--window-table",
                                    "--files-out",
                                    prefix + "f.tsv",
                                    "--records-out",
                                    prefix + "r.tsv",
                                    "--hist-out",
                                    prefix + "h.tsv",
                                    "--windows-out",
                                    prefix + "w.tsv",
                                    "--multiqc",
                                    prefix + "mq"};
  };
  std::vector<std::string> args = tables("all.");
  args.insert(args.end(), {"a.tar", "b.tar"});
  const Output all = gcstat_run(args, dir.path());
  ASSERT_EQ(all.status, 0) << all.err;
  const Output bedgraph = gcstat_run({"-w", "4", "a.tar"}, dir.path());
  ASSERT_EQ(bedgraph.status, 0) << bedgraph.err;
  for (const char* shard : {"a", "b"}) {
    args = tables(std::string(shard) + ".");
    args.push_back(std::string(shard) + ".tar");
    const Output o = gcstat_run(args, dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
  }

  // The names each table's rows give, read back, are the inputs' names.
  std::set<std::string> files, names(records.begin(), records.end());
  for (int t = 0; t < 2; ++t)
    for (const std::string& m : members[t]) files.insert(std::string(t ? "b" : "a") + ".tar:" + m);
  struct Table {
    const char* file;
    size_t fields;
    int name_column;  // -1: none
    size_t rows;
  };
  const size_t windows = 2;  // of each record: 4 bases and 2
  const Table kTables[] = {
      {"all.f.tsv", 7, -1, files.size()},
      {"all.r.tsv", 6, 1, files.size() * records.size()},
      {"all.h.tsv", 4, -1, files.size() * 101},
      {"all.w.tsv", 8, 1, files.size() * records.size() * windows},
  };
  for (const Table& t : kTables) {
    const std::string text = slurp(dir.path() + "/" + t.file);
    const std::vector<std::string_view> lines = lines_of(text);
    ASSERT_EQ(lines.size(), t.rows + 1) << t.file;
    std::set<std::string> seen_files, seen_names;
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::vector<std::string_view> fields = fields_of(lines[i]);
      ASSERT_EQ(fields.size(), t.fields) << t.file << ":" << i + 1;
      const std::optional<std::string> file = gcstat::read_name(fields[0]);
      ASSERT_TRUE(file) << t.file << ":" << i + 1;
      seen_files.insert(*file);
      if (t.name_column < 0) continue;
      const std::optional<std::string> name = gcstat::read_name(fields[size_t(t.name_column)]);
      ASSERT_TRUE(name) << t.file << ":" << i + 1;
      seen_names.insert(*name);
    }
    EXPECT_EQ(seen_files, files) << t.file;
    if (t.name_column >= 0) {
      EXPECT_EQ(seen_names, names) << t.file;
    }
  }
  {
    const std::vector<std::string_view> lines = lines_of(bedgraph.out);
    ASSERT_EQ(lines.size(), members[0].size() * records.size() * windows);
    std::set<std::string> seen;
    for (std::string_view line : lines) {
      const std::vector<std::string_view> fields = fields_of(line);
      ASSERT_EQ(fields.size(), 4u) << line;
      const std::optional<std::string> name = gcstat::read_name(fields[0]);
      ASSERT_TRUE(name) << line;
      seen.insert(*name);
    }
    EXPECT_EQ(seen, names);
  }

  for (const char* kind : {"f.tsv", "r.tsv", "h.tsv", "w.tsv"}) {
    const std::string want = slurp(dir.path() + "/all." + kind);
    const Output again = gcstat_run({"merge", std::string("all.") + kind}, dir.path());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, want) << kind;
    const Output shards =
        gcstat_run({"merge", std::string("a.") + kind, std::string("b.") + kind}, dir.path());
    EXPECT_EQ(shards.status, 0) << shards.err;
    EXPECT_EQ(shards.out, want) << kind;
  }

  // plot takes the names back from the histogram: its MultiQC files name the
  // samples as the run's own do (but for the member in a folder, m2f-/.fa,
  // which the run names by its archive and own name and plot by its base
  // name), and every file is JSON in UTF-8; the pictures are XML.
  const Output drawn =
      gcstat_run({"plot", "-o", "p.svg", "--multiqc", "plot.mq", "all.h.tsv"}, dir.path());
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  const Output direct_svg = gcstat_run({"--plot", "direct.svg", "a.tar", "b.tar"}, dir.path());
  ASSERT_EQ(direct_svg.status, 0) << direct_svg.err;
  const std::string samples = python(
      dir,
      std::string("import json, xml.etree.ElementTree as et\n"
                  "for d in ('all.mq', 'plot.mq'):\n"
                  "    for f in ('") +
          gcstat::kMultiqcDistribution + "', '" + gcstat::kMultiqcStats +
          "'):\n"
          "        with open(d + '/' + f, encoding='utf-8', errors='strict') as j:\n"
          "            print(d, f, json.dumps(sorted(k for k in json.load(j)['data'] if '-' in k)))\n"
          "for p in ('p.svg', 'direct.svg'):\n"
          "    et.parse(p)\n");
  const std::vector<std::string_view> printed = lines_of(samples);
  ASSERT_EQ(printed.size(), 4u) << samples;
  const std::string_view run_samples = printed[0].substr(printed[0].find('['));
  EXPECT_NE(run_samples.find("\\ufffd"), std::string::npos);  // bytes that are no UTF-8
  EXPECT_NE(run_samples.find("m09-\\t"), std::string::npos);
  EXPECT_GT(run_samples.size(), 254 * 10);  // every member but m2f-/.fa
  for (const std::string_view line : printed)
    EXPECT_TRUE(line.substr(line.find('[')) == run_samples) << line.substr(0, line.find('['));
}

// MultiQC files are JSON in UTF-8 whatever a sample's name: UTF-8 kept,
// other bytes U+FFFD, quotes, backslashes and controls escaped.
TEST(TableNames, MultiqcNamesAreJsonText) {
  struct Case {
    std::string file;
    std::string key;  // the sample's name as JSON
  };
  const std::vector<Case> cases = {
      {"caf\xc3\xa9.fa", "\"caf\xc3\xa9\""},
      {"\xe6\xbc\xa2\xf0\x9f\x98\x80.fa", "\"\xe6\xbc\xa2\xf0\x9f\x98\x80\""},
      {"a\xff\x80z.fa", "\"a\xef\xbf\xbd\xef\xbf\xbdz\""},
      {"cut\xe6\xbc.fa", "\"cut\xef\xbf\xbd\xef\xbf\xbd\""},    // a sequence cut short
      {"over\xc0\xaf.fa", "\"over\xef\xbf\xbd\xef\xbf\xbd\""},  // an overlong '/'
      {"sur\xed\xa0\x80.fa", "\"sur\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
      {"q\"b\\t\x01\x1f\x7f.fa", "\"q\\\"b\\\\t\\u0001\\u001f\x7f\""},
  };
  std::vector<gcstat::PlotSeries> series(cases.size());
  gcstat::Bins bins{};
  bins[50] = 2;
  for (size_t i = 0; i < cases.size(); ++i) {
    series[i].file = cases[i].file;
    series[i].distribution = gcstat::GcDistribution::of_bins(bins);
  }
  TempDir dir;
  dir.write("d.json", gcstat::multiqc_distribution(series, gcstat::PlotOf::records));
  dir.write("s.json", gcstat::multiqc_stats(series, gcstat::PlotOf::records));
  for (const char* f : {"d.json", "s.json"}) {
    const std::string text = slurp(dir.path() + "/" + f);
    for (const Case& c : cases) EXPECT_NE(text.find(c.key + ": {"), std::string::npos) << c.key;
  }
  EXPECT_EQ(python(dir,
                   "import json\n"
                   "for f in ('d.json', 's.json'):\n"
                   "    with open(f, encoding='utf-8', errors='strict') as j:\n"
                   "        print(len(json.load(j)['data']))\n"),
            "7\n7\n");
}

// ------------------------------------------------- fields read strictly

struct FieldCase {
  std::string field;
  std::optional<int64_t> count, percent, share;  // nullopt: refused
};

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr std::nullopt_t no = std::nullopt;

// What each reader takes: exactly what write_int, write_percent and
// append_share write.
const FieldCase kFieldCases[] = {
    {"0", 0, no, no},
    {"5", 5, no, no},
    {"9223372036854775807", kMax, no, no},
    {"9223372036854775808", no, no, no},   // past 2^63
    {"18446744073709551616", no, no, no},  // past 2^64
    {"99999999999999999999", no, no, no},
    {"0x10", no, no, no},
    {"1e6", no, no, no},
    {"+5", no, no, no},
    {"-5", no, no, no},
    {"-0", no, no, no},
    {"05", no, no, no},
    {" 5", no, no, no},
    {"5 ", no, no, no},
    {"", no, no, no},
    {"5.", no, no, no},
    {".5", no, no, no},
    {"NA", no, gcstat::kNoPercent, no},
    {"na", no, no, no},
    {"nan", no, no, no},
    {"inf", no, no, no},
    {"50.0000", no, 500000, no},
    {"0.0000", no, 0, no},
    {"100.0000", no, 1000000, no},
    {"100.0001", no, no, no},
    {"50.000", no, no, no},
    {"50.00000", no, no, no},
    {"050.0000", no, no, no},
    {"-0.0000", no, no, no},
    {"5.00", no, no, 500},
    {"0.00", no, no, 0},
    {"1.005", no, no, no},
    {"1.0", no, no, no},
    {" 5.00", no, no, no},
    {"5.00\r", no, no, no},
    {"-0.00", no, no, no},
    {"+1.00", no, no, no},
    {"01.00", no, no, no},
    {"1,00", no, no, no},
    {"1.-5", no, no, no},
    {"92233720368547758.07", no, no, kMax},
    {"92233720368547758.08", no, no, no},
    {"92233720368547759.00", no, no, no},
};

TEST(TableFields, OnlyTheFormsTheWritersWrite) {
  for (const FieldCase& c : kFieldCases) {
    EXPECT_EQ(gcstat::read_count(c.field), c.count) << "'" << c.field << "'";
    EXPECT_EQ(gcstat::read_percent(c.field), c.percent) << "'" << c.field << "'";
    EXPECT_EQ(gcstat::read_share(c.field), c.share) << "'" << c.field << "'";
  }
}

// Whatever the writers write, the readers take back.
TEST(TableFields, EveryWrittenNumberIsReadBack) {
  for (const int64_t n : {int64_t(0), int64_t(9), int64_t(10), int64_t(99), int64_t(100),
                          int64_t(9999), int64_t(10000), int64_t(1) << 53, kMax}) {
    std::string text;
    gcstat::append_int(text, n);
    EXPECT_EQ(gcstat::read_count(text), n) << text;
  }
  for (int64_t gc = 0; gc <= 120; ++gc)
    for (const int64_t at :
         {int64_t(0), int64_t(1), int64_t(3), int64_t(7), 120 - gc, int64_t(1000003), kMax / 2}) {
      std::string text;
      gcstat::append_percent(text, gc, at);
      const std::optional<int64_t> units = gcstat::read_percent(text);
      ASSERT_TRUE(units) << text;
      if (gc + at == 0)
        EXPECT_EQ(*units, gcstat::kNoPercent);
      else
        EXPECT_NEAR(double(*units) / 1e4, 100.0 * double(gc) / double(gc + at), 0.00005) << text;
    }
  for (const double share :
       {0.0, 0.004, 0.005, 0.5, 1.0 / 3, 12345.675, 1e15, 9.007199254740993e15}) {
    std::string text;
    gcstat::append_share(text, share);
    const std::optional<int64_t> hundredths = gcstat::read_share(text);
    ASSERT_TRUE(hundredths) << text;
    std::string back;
    gcstat::append_hundredths(back, *hundredths);
    EXPECT_EQ(back, text);
  }
}

const std::string kFiles = std::string(gcstat::kFilesHeader) + "x.fa\tFASTA\t1\t4\t2\t2\t50.0000\n";
const std::string kRecords = std::string(gcstat::kRecordsHeader) + "x.fa\tr1\t4\t2\t2\t50.0000\n";
const std::string kWindows =
    std::string(gcstat::kWindowTableHeader) + "x.fa\tr1\t0\t4\t2\t2\t0\t50.0000\n";

std::string histogram(const std::string& file, size_t percent, int64_t hundredths) {
  gcstat::Hundredths bins{};
  bins[percent] = hundredths;
  std::string text(gcstat::kHistogramHeader);
  gcstat::append_histogram_rows(text, file, bins, gcstat::Bins{});
  return text;
}

// `table` with its first row's `field`-th field (from 0) replaced.
std::string with_field(const std::string& table, size_t field, const std::string& text) {
  size_t from = table.find('\n') + 1;
  for (size_t i = 0; i < field; ++i) from = table.find('\t', from) + 1;
  const size_t to = table.find_first_of("\t\n", from);
  return table.substr(0, from) + text + table.substr(to);
}

struct RefusalCase {
  const char* name;
  std::string table;
  std::string err;  // after "vandu_gcstat: t.tsv:2: "
};

const std::string kNotACount = " is not a count (digits, at most 9223372036854775807)";
const std::string kNotAPercent = " is not a percent (0.0000 to 100.0000) or NA";
const std::string kNotAShare = " is not a number with 2 decimals (at most 92233720368547758.07)";

const RefusalCase kRefusalCases[] = {
    {"count_in_hex", with_field(kFiles, 4, "0x10"), "gc: '0x10'" + kNotACount},
    {"count_with_exponent", with_field(kFiles, 3, "1e6"), "bases: '1e6'" + kNotACount},
    {"count_with_sign", with_field(kRecords, 2, "+5"), "length: '+5'" + kNotACount},
    {"count_past_2_to_63", with_field(kWindows, 3, "9223372036854775808"),
     "end: '9223372036854775808'" + kNotACount},
    {"count_empty", with_field(kWindows, 6, ""), "other: ''" + kNotACount},
    {"percent_of_other_decimals", with_field(kFiles, 6, "50.00"),
     "gc_percent: '50.00'" + kNotAPercent},
    {"percent_with_blank", with_field(kRecords, 5, " 50.0000"),
     "gc_percent: ' 50.0000'" + kNotAPercent},
    {"na_with_bases", with_field(kWindows, 7, "NA"), "gc_percent: 'NA' where gc + at is not 0"},
    {"percent_without_bases",
     std::string(gcstat::kWindowTableHeader) + "x.fa\tr1\t0\t4\t0\t0\t4\t0.0000\n",
     "gc_percent: '0.0000' where gc + at is 0 (NA)"},
    {"share_of_3_decimals", with_field(histogram("x.fa", 0, 0), 2, "1.005"),
     "records: '1.005'" + kNotAShare},
    {"share_with_blank", with_field(histogram("x.fa", 0, 0), 2, " 5.00"),
     "records: ' 5.00'" + kNotAShare},
    {"curve_without_decimals", with_field(histogram("x.fa", 0, 0), 3, "5"),
     "curve: '5'" + kNotAShare},
    {"format_unknown", with_field(kFiles, 1, "fasta"),
     "format: 'fasta' is not FASTA, FASTQ, SAM, BAM, CRAM or -"},
    {"file_with_an_unknown_escape", with_field(kFiles, 0, "C:\\data"),
     "file: a backslash that is none of \\t, \\n, \\r and \\\\ (a name's only escapes)"},
    {"name_with_a_carriage_return", with_field(kRecords, 1, "r\r1"),
     "name: a carriage return, which a name holds as \\r"},
    {"line_ends_of_crlf", with_field(kFiles, 6, "50.0000\r"),
     "gc_percent: '50.0000\\r'" + kNotAPercent},
    {"long_field_cut", with_field(kFiles, 2, std::string(50, '7') + "x"),
     "records: '" + std::string(40, '7') + "...'" + kNotACount},
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TableRefusals : public ::testing::TestWithParam<RefusalCase> {};

// merge and plot refuse a field no table has, naming the table and line.
TEST_P(TableRefusals, MergeAndPlotNameTheTableAndLine) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  dir.write("t.tsv", c.table);
  const std::string err = "vandu_gcstat: t.tsv:2: " + c.err + "\n";
  const Output merged = gcstat_run({"merge", "t.tsv"}, dir.path());
  EXPECT_EQ(merged.status, 1);
  EXPECT_EQ(merged.out, "");
  EXPECT_EQ(merged.err, err);
  if (c.table.compare(0, gcstat::kHistogramHeader.size(), gcstat::kHistogramHeader) == 0) {
    const Output drawn = gcstat_run({"plot", "-o", "p.svg", "t.tsv"}, dir.path());
    EXPECT_EQ(drawn.status, 1);
    EXPECT_EQ(drawn.err, err);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TableRefusals, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --sum adds hundredths exactly, past the 2^53 that doubles hold, and refuses
// a sum past what a field holds.
TEST(TableFields, SumIsExactPast2To53) {
  TempDir dir;
  // 2^53 + 1 hundredths, then 1 more: no double holds either.
  dir.write("a.tsv", histogram("a.fa", 50, (int64_t(1) << 53) + 1));
  dir.write("b.tsv", histogram("b.fa", 50, 1));
  dir.write("c.tsv", histogram("c.fa", 50, kMax - 1));
  const Output sum = gcstat_run({"merge", "--sum", "a.tsv", "b.tsv"}, dir.path());
  ASSERT_EQ(sum.status, 0) << sum.err;
  EXPECT_NE(sum.out.find("\nall\t50\t90071992547409.94\t"), std::string::npos) << sum.out;
  EXPECT_NE(sum.out.find("\nall\t49\t0.00\t"), std::string::npos) << sum.out;
  TempDir back;
  back.write("sum.tsv", sum.out);
  EXPECT_EQ(gcstat_run({"merge", "sum.tsv"}, back.path()).out, sum.out);

  const Output at_most = gcstat_run({"merge", "--sum", "b.tsv", "c.tsv"}, dir.path());
  EXPECT_EQ(at_most.status, 0) << at_most.err;
  EXPECT_NE(at_most.out.find("\nall\t50\t92233720368547758.07\t"), std::string::npos);
  const Output past = gcstat_run({"merge", "--sum", "a.tsv", "c.tsv"}, dir.path());
  EXPECT_EQ(past.status, 1);
  EXPECT_EQ(past.out, "");
  EXPECT_EQ(past.err,
            "vandu_gcstat: c.tsv:52: records: the sum at percent 50 passes "
            "92233720368547758.07\n");
}

// The program's own tables, of every kind and of inputs with every sort of
// row (records without A/C/G/T, an empty file, alignments), go through merge
// unchanged.
TEST(TableFields, TheProgramsOwnTablesMergeUnchanged) {
  TempDir dir;
  dir.write("in.fa", ">a\nACGTNNNN\n>empty\n>n\nNNNNNN\n>b\nGGGGCA\n");
  dir.write("in.fq", "@r1\nACGT\n+\nIIII\n@r2\nNN\n+\nII\n");
  dir.write("in.sam",
            "@SQ\tSN:c\tLN:10\nr1\t0\tc\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\n"
            "r2\t4\t*\t0\t0\t*\t*\t0\t0\tNNNN\t!!!!\n");
  dir.write("empty.fa", "");
  const Output o = gcstat_run({"-w", "3", "--window-table", "--files-out", "f.tsv", "--records-out",
                               "r.tsv", "--hist-out", "h.tsv", "--windows-out", "w.tsv", "in.fa",
                               "in.fq", "in.sam", "empty.fa", data_path("gat.fa")},
                              dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string files = slurp(dir.path() + "/f.tsv");
  EXPECT_NE(files.find("\nin.sam\tSAM\t2\t8\t2\t2\t50.0000\n"), std::string::npos) << files;
  EXPECT_NE(files.find("\nempty.fa\t-\t0\t0\t0\t0\tNA\n"), std::string::npos) << files;
  for (const char* t : {"f.tsv", "r.tsv", "h.tsv", "w.tsv"}) {
    const std::string table = slurp(dir.path() + "/" + t);
    ASSERT_GT(lines_of(table).size(), 1u) << t;
    const Output merged = gcstat_run({"merge", t}, dir.path());
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, table) << t;
  }
}

}  // namespace

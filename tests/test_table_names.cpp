// Names in vandu_gcstat's tables, whatever bytes they hold: what each writer
// escapes, and every byte through the tables, merge, plot and MultiQC's files.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gcstat/writers/format.h"
#include "gcstat/writers/multiqc.h"
#include "gcstat/writers/plot.h"
#include "gcstat_support.h"
#include "support.h"

namespace {

using testing_support::lines_of;
using testing_support::Output;
using testing_support::run_gcstat;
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

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t from = 0;;) {
    const size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
    if (tab == std::string_view::npos) return fields;
    from = tab + 1;
  }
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
    const Output again = run_gcstat({"merge", std::string(kinds[k]) + ".tsv"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, whole) << kinds[k];
    const Output merged = run_gcstat(
        {"merge", std::string(kinds[k]) + "0.tsv", std::string(kinds[k]) + "1.tsv"}, dir.path());
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, whole) << kinds[k];
  }
  const Output drawn =
      run_gcstat({"plot", "-o", "p.svg", "--multiqc", "mq", "h0.tsv", "h1.tsv"}, dir.path());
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
  const Output all = run_gcstat(args, dir.path());
  ASSERT_EQ(all.status, 0) << all.err;
  const Output bedgraph = run_gcstat({"-w", "4", "a.tar"}, dir.path());
  ASSERT_EQ(bedgraph.status, 0) << bedgraph.err;
  for (const char* shard : {"a", "b"}) {
    args = tables(std::string(shard) + ".");
    args.push_back(std::string(shard) + ".tar");
    const Output o = run_gcstat(args, dir.path());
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
    const Output again = run_gcstat({"merge", std::string("all.") + kind}, dir.path());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, want) << kind;
    const Output shards =
        run_gcstat({"merge", std::string("a.") + kind, std::string("b.") + kind}, dir.path());
    EXPECT_EQ(shards.status, 0) << shards.err;
    EXPECT_EQ(shards.out, want) << kind;
  }

  // plot takes the names back from the histogram: its MultiQC files name the
  // samples as the run's own do (but for the member in a folder, m2f-/.fa,
  // which the run names by its archive and own name and plot by its base
  // name), and every file is JSON in UTF-8; the pictures are XML.
  const Output drawn =
      run_gcstat({"plot", "-o", "p.svg", "--multiqc", "plot.mq", "all.h.tsv"}, dir.path());
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  const Output direct_svg = run_gcstat({"--plot", "direct.svg", "a.tar", "b.tar"}, dir.path());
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

}  // namespace

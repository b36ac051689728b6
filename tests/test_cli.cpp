// End-to-end runs of the built tool on the fixture files under tests/data,
// comparing standard output, standard error and the exit status separately.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support.h"

using testing_support::data_path;
using testing_support::run_tool;
using testing_support::TempDir;

namespace {

struct CliCase {
  const char* name;               // ends the test name: .../OutputErrorAndStatusMatch/<name>
  std::vector<std::string> args;  // after the program's name; run in tests/data
  std::string out;
  std::string err;
  int status;
};

const std::string kNoRecords = "GC content: 0 0 -nan -nan\n";
const std::string kUsage = "Usage: vandu_gccount input_genome_file> \n";

// Laid out by hand: the formatter would give each field of a case its own line.
// clang-format off
const std::vector<CliCase> kCliCases = {
    {"no_arguments", {}, kUsage, "", 1},
    {"acgtn", {"acgtn.fa"}, "GC content: 2 4 0.500000 50.000000\n", "", 0},
    {"acgtn_lower", {"acgtn_lower.fa"}, "GC content: 2 4 0.500000 50.000000\n", "", 0},
    {"gat", {"gat.fa"}, "GC content: 1 3 0.333333 33.333336\n", "", 0},
    {"one_gc_in_seven", {"one_gc_in_seven.fa"}, "GC content: 1 7 0.142857 14.285715\n", "", 0},
    {"two_records", {"two_records.fa"}, "GC content: 2 5 0.400000 40.000000\n", "", 0},
    {"no_acgt", {"no_acgt.fa"}, kNoRecords, "", 0},
    {"quality_letters_never_count", {"quality_letters_never_count.fq"},
     "GC content: 0 6 0.000000 0.000000\n", "", 0},
    {"crlf", {"crlf.fa"}, "GC content: 6 8 0.750000 75.000000\n", "", 0},
    // >b follows the header >a: the layout counts 2 records, and c is still counted
    {"header_after_header", {"header_after_header.fa"}, "GC content: 2 4 0.500000 50.000000\n", "", 0},
    // options move the path position; other arguments do not
    {"option_moves_the_path", {"-len", "30", "acgtn.fa"},
     "GC content: 2 4 0.500000 50.000000\n", "", 0},
    {"option_after_the_path", {"acgtn.fa", "-len", "30"}, "Cannot open file\n", "", 1},
    {"unknown_option_is_the_path", {"-x", "acgtn.fa"}, "Cannot open file\n", "", 1},
    {"option_value_is_not_an_option", {"-strain", "-len", "gat.fa"},
     "GC content: 1 3 0.333333 33.333336\n", "", 0},
    {"option_given_twice", {"-len", "5", "-len", "7", "gat.fa"},
     "GC content: 1 3 0.333333 33.333336\n", "", 0},
    {"options_are_case_sensitive", {"-Len", "gat.fa"}, "Cannot open file\n", "", 1},
    {"non_numeric_value", {"-len", "abc", "gat.fa"}, "GC content: 1 3 0.333333 33.333336\n", "", 0},
    {"extra_argument", {"gat.fa", "extra"}, "GC content: 1 3 0.333333 33.333336\n", "", 0},
    {"option_without_value", {"-len"}, kUsage, "", 1},
    {"no_path_after_the_options", {"-len", "30"}, kUsage, "", 1},
    {"last_option_without_value", {"gat.fa", "-qual"}, kUsage, "", 1},
    // reader messages, in order, on their streams
    {"missing_file", {"missing.fa"}, "Cannot open file\n", "", 1},
    {"empty_file", {"empty.fa"},
     "error: no data in file\nerror: no segments found\nerror decodeFastq: no data in file\n"
     "Corrupt input file [5].\nno segments found\n" + kNoRecords,
     std::string("Corrupt input file empty.fa *dp=>\0< [1].\n", 41), 0},
    {"no_header_first", {"no_header_first.fa"},
     "error: no segments found\nCorrupt input file [5].\nno segments found\n" + kNoRecords,
     "Corrupt input file no_header_first.fa *dp=>x< [1].\n", 0},
    {"long_quality_line_drops", {"long_quality_line_drops.fq"}, kNoRecords,
     "Warning: r1                   has 4 bases and 4 quals, skipping entry\n"
     "Warning: r2                   has 2 bases and 2 quals, skipping entry\n", 0},
    {"plus_line_last", {"plus_line_last.fq"},
     "Corrupt input file [3].\nCorrupt input file [7].\nGC content: 4 8 0.500000 50.000000\n",
     "", 0},
};
// clang-format on

class CliTable : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliTable, OutputErrorAndStatusMatch) {
  const CliCase& c = GetParam();
  std::vector<std::string> argv = {"vandu_gccount"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const auto o = run_tool(argv, data_path(""));
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Golden, CliTable, ::testing::ValuesIn(kCliCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, DirectoriesAndDevicesAreRefused) {
  TempDir dir;
  for (const std::string& path : {dir.path(), std::string("/dev/null"), std::string("/dev/zero")}) {
    const auto o = run_tool({"vandu_gccount", path}, dir.path());
    EXPECT_EQ(o.out, "Cannot open file\n") << path;
    EXPECT_EQ(o.err, "") << path;
    EXPECT_EQ(o.status, 1) << path;
  }
  const auto o = run_tool({"vandu_gccount", "-"}, dir.path());  // standard input is /dev/null
  EXPECT_EQ(o.out, "Cannot open file\n");
  EXPECT_EQ(o.status, 1);
}

TEST(Cli, ManyRecordsAddUpOverEveryBase) {
  // Every record has bases (a header right after a header would be walked as
  // sequence); lengths vary so every kernel runs its vector loop and its tail.
  TempDir dir;
  std::string text;
  int64_t gc = 0, total = 0;
  for (int r = 0; r < 300; ++r) {
    text += ">r" + std::to_string(r) + " some comment\n";
    for (int line = 0; line < 1 + r % 7; ++line) {
      std::string bases;
      for (int i = 0; i < 60; ++i) {
        const char c = "ACGTacgtNNn"[(r * 31 + line * 7 + i * 13) % 11];
        bases += c;
        const char u = char(std::toupper(c));
        gc += (u == 'G' || u == 'C');
        total += (u == 'G' || u == 'C' || u == 'A' || u == 'T');
      }
      text += bases + "\n";
    }
  }
  const std::string path = dir.write("many.fa", text);
  const auto o = run_tool({"vandu_gccount", path}, dir.path());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  char expect[120];
  std::snprintf(expect, sizeof expect, "GC content: %ld %ld %f %f\n", long(gc), long(total),
                double(float(gc) / float(total)), double(float(gc) / float(total) * 100.0f));
  EXPECT_EQ(o.out, expect);
}

}  // namespace

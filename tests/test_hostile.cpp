// Hostile inputs through the real binary: NUL bytes, binary junk, missing final
// newlines, a 1 MB line, a header or quality line cut by the end of the file,
// numeric qualities, a file of markers only.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

using testing_support::run_tool;
using testing_support::TempDir;
using testing_support::with_path;

namespace {

struct HostileCase {
  const char* name;
  std::string text;
  std::string out;
  std::string err;  // {path} stands for the file's path
};

const std::string kNoRecords = "GC content: 0 0 -nan -nan\n";

std::string one_mb_line() {
  std::string s = ">r\n";
  for (int i = 0; i < 1000000; ++i) s += "ACGT"[i % 4];
  return s;
}

const std::vector<HostileCase> kCases = {
    {"nul_bytes", std::string(100, '\0'),
     "error: no segments found\nCorrupt input file [5].\nno segments found\n" + kNoRecords,
     std::string("Corrupt input file {path} *dp=>\0< [1].\n", 39)},
    {"no_final_newline", ">a\nACGT\n>b\nGG", "GC content: 4 6 0.666667 66.666672\n", ""},
    {"one_mb_single_line", one_mb_line(), "GC content: 500000 1000000 0.500000 50.000000\n", ""},
    {"one_mb_without_header", std::string(1000000, 'A'),
     "error: no segments found\nCorrupt input file [5].\nno segments found\n" + kNoRecords,
     "Corrupt input file {path} *dp=>A< [1].\n"},
    {"header_without_bases_at_the_end", ">a\nACGT\n>b\n",
     "Corrupt input file [2].\nCorrupt input file [6].\nGC content: 2 4 0.500000 50.000000\n", ""},
    {"last_quality_line_cut_short", "@r1\nACGT\n+\nIIII\n@r2\nGGCC\n+\nII",
     "GC content: 6 8 0.750000 75.000000\n", ""},
    {"numeric_quality_lines", "@r1\nACG\n+\n40 40 40 \n@r2\nAC\n+\n30 30 \n",
     "GC content: 3 5 0.600000 60.000004\n", ""},
    {"only_markers", ">>>>@@@@", kNoRecords, ""},
    // The second line is walked as sequence: two records counted; the first takes
    // "@@" as its bases and, with no quality line and not in the last slot, is dropped.
    {"marker_lines", "@\n@\n@\n", "Corrupt input file [2].\nCorrupt input file [6].\n" + kNoRecords,
     "Warning:                      has 2 bases and 0 quals, skipping entry\n"},
    {"crlf_fastq", "@r1\r\nACGT\r\n+\r\nIIII\r\n@r2\r\nGG\r\n+\r\nII\r\n",
     "GC content: 4 6 0.666667 66.666672\n", ""},
};

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, PrintsWhatTheReaderRulesGive) {
  const HostileCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.write(c.name, c.text);
  const auto o = run_tool({"vandu_gccount", path}, dir.path());
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, with_path(c.err, path));
  EXPECT_EQ(o.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

bool is_known_stdout_line(const std::string& line) {
  static const std::vector<std::string> fixed = {
      "error: no segments found", "no segments found",       "Corrupt input file [2].",
      "Corrupt input file [3].",  "Corrupt input file [5].", "Corrupt input file [6].",
      "Corrupt input file [7]."};
  for (const std::string& f : fixed)
    if (line == f) return true;
  return false;
}

TEST(HostileJunk, RandomBytesGiveKnownMessagesThenTheReport) {
  std::mt19937 rng(99);
  for (int round = 0; round < 20; ++round) {
    std::string junk(size_t(1 + rng() % 20000), '\0');
    // Plenty of the bytes the reader reacts to, among all others.
    for (char& c : junk) c = rng() % 4 == 0 ? "\n@>+ \t\r\0"[rng() % 8] : char(rng());
    TempDir dir;
    const std::string path = dir.write("junk", junk);
    const auto o = run_tool({"vandu_gccount", path}, dir.path());
    ASSERT_EQ(o.status, 0) << "round " << round;
    std::istringstream out(o.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("GC content: ", 0), 0u) << "round " << round;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
      EXPECT_TRUE(is_known_stdout_line(lines[i])) << "round " << round << ": " << lines[i];
    // The first-byte message comes first and prints the byte raw, newline or not.
    std::string err_text = o.err;
    const std::string first =
        with_path(std::string("Corrupt input file {path} *dp=>") + junk[0] + "< [1].\n", path);
    if (err_text.rfind(first, 0) == 0) err_text.erase(0, first.size());
    std::istringstream err(err_text);
    for (std::string line; std::getline(err, line);)
      EXPECT_EQ(line.rfind("Warning: ", 0), 0u) << "round " << round << ": " << line;
  }
}

}  // namespace

// The report arithmetic and the command-line scan, in process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support.h"
#include "vandu_gccount.h"

using testing_support::capture;

namespace {

// The percentage is expected to come from the already rounded float ratio: 1/3 is held as
// 0.33333334, and 100 times that rounds to the nearest float, 33.333336. Rounding 100/3 only once
// would print 33.333332.
TEST(Report, IsComputedInSinglePrecision) {
  struct Case {
    int64_t gc, total;
    const char* line;
  };
  // 0/0 has no guard: the NaN's sign and spelling are part of the expected text. The 3 << 32 row
  // fails if a count is cut to 32 bits, where both become 0.
  const std::vector<Case> cases = {
      {2, 4, "GC content: 2 4 0.500000 50.000000\n"},
      {1, 3, "GC content: 1 3 0.333333 33.333336\n"},  // double precision would give 33.333333
      {1, 7, "GC content: 1 7 0.142857 14.285715\n"},
      {2, 5, "GC content: 2 5 0.400000 40.000000\n"},
      {0, 0, "GC content: 0 0 -nan -nan\n"},
      {0, 4, "GC content: 0 4 0.000000 0.000000\n"},
      {int64_t(3) << 32, int64_t(4) << 32,
       "GC content: 12884901888 17179869184 0.750000 75.000000\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(capture([&] { print_gc_report(c.gc, c.total); }).out, c.line);
}

struct ScanCase {
  std::vector<std::string> args;  // after the program's name
  // An index into argv with the program's name at 0, so the path is args[path_pos - 1].
  int path_pos;                   // -1: usage
  // Stays at the reset value 20 when the text after -len yields no number.
  int min_length;
  std::string strain;
  int cell_flag;
};

// The scan writes to globals that outlive a call, so each case starts from this state; otherwise
// the strain "-len" of one case would still be there in the next.
void reset_settings() {
  IMOD = ISUB = set_identy = cons_flag = solexa_flag = cell_flag = 0;
  copyNumber = 20;
  mapNumber = 2;
  min_length = 20;
  set_Qscore = 30;
  num_depth = 500;
  pair_flag = 1;
  low_qual = 23;
  file_flag = 1;
  std::memset(strain_name, 0, sizeof strain_name);
}

// The position starts at 1 wherever the options stand: two -len pairs give 1 + 2 + 2 = 5. With
// only "-len 30" it reaches 3, equal to argc, hence -1, though the length is already stored.
TEST(Scan, PathPositionMovesByTwoPerRecognisedOption) {
  const std::string long_strain(150, 's');
  const std::vector<ScanCase> cases = {
      {{"-len", "30", "g.fa"}, 3, 30, "", 0},
      {{"g.fa", "-len", "30"}, 3, 30, "", 0},  // the path is "30"
      {{"-x", "g.fa"}, 1, 20, "", 0},
      {{"-strain", "-len", "g.fa"}, 3, 20, "-len", 1},
      {{"-len", "5", "-len", "7", "g.fa"}, 5, 7, "", 0},
      {{"-Len", "g.fa"}, 1, 20, "", 0},
      {{"-length", "g.fa"}, 1, 20, "", 0},
      {{"--len", "g.fa"}, 1, 20, "", 0},
      {{"-len", "abc", "g.fa"}, 3, 20, "", 0},
      {{"-len", " -12x", "g.fa"}, 3, -12, "", 0},
      {{"g.fa", "extra"}, 1, 20, "", 0},
      {{"-strain", "", "g.fa"}, 3, 20, "", 1},
      {{"-strain", "  two words", "g.fa"}, 3, 20, "two", 1},
      {{"-strain", long_strain, "g.fa"}, 3, 20, long_strain.substr(0, 99), 1},
      {{"-len"}, -1, 20, "", 0},  // an option with no value
      {{"g.fa", "-len"}, -1, 20, "", 0},
      {{"-len", "30"}, -1, 30, "", 0},  // nothing at the path position
      {{"-strain", "a", "-len", "3"}, -1, 3, "a", 1},
  };
  for (const ScanCase& c : cases) {
    reset_settings();
    std::vector<std::string> storage = {"vandu_gccount"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once storage is full, as a later insertion could move the strings.
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(scan_command_line(int(storage.size()), argv.data()), c.path_pos);
    EXPECT_EQ(min_length, c.min_length);
    EXPECT_EQ(std::string(strain_name), c.strain);
    EXPECT_EQ(cell_flag, c.cell_flag);
  }
  reset_settings();
}

// 777 differs from every reset value, so a setting left unwritten fails.
TEST(Scan, EveryOptionWritesItsOwnSetting) {
  struct Option {
    const char* name;
    int* setting;
  };
  const std::vector<Option> options = {
      {"-mod", &IMOD},          {"-sub", &ISUB},       {"-copy", &copyNumber},
      {"-map", &mapNumber},     {"-len", &min_length}, {"-score", &set_Qscore},
      {"-depth", &num_depth},   {"-idt", &set_identy}, {"-pair", &pair_flag},
      {"-qual", &low_qual},     {"-file", &file_flag}, {"-cons", &cons_flag},
      {"-solexa", &solexa_flag}};
  for (const Option& o : options) {
    reset_settings();
    std::string prog = "t", name = o.name, value = "777", path = "p";
    char* argv[] = {prog.data(), name.data(), value.data(), path.data(), nullptr};
    EXPECT_EQ(scan_command_line(4, argv), 3) << o.name;
    EXPECT_EQ(*o.setting, 777) << o.name;
  }
  reset_settings();
}

}  // namespace

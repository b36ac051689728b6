// Windows and tracks: bedGraph rows of every window shape, the stretch each
// window shows on, bigWig and BGZF outputs read back by other tools.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gcstat/writers/sink.h"
#include "gcstat/writers/tracks.h"
#include "gcstat_support.h"
#include "support.h"

using testing_support::data_path;
using testing_support::no_records;
using testing_support::numbered;
using testing_support::Output;
using testing_support::run_gcstat;
using testing_support::RunCase;
using testing_support::slurp;
using testing_support::table;
using testing_support::TempDir;

namespace {

// ------------------------------------------------------------ windows

const char* const kWindowText =
    ">r1 first record\nAAACG\nGGTNN\n>r2\nggcat\n>r3\nNNNN\n";  // r1: AAACGGGTNN, r3: no A/C/G/T
const char* const kWindowFastq = "@q\nACGTTT\n+\nIIIIII\n";

// clang-format off
const std::vector<RunCase> kWindowCases = {
    {"windows_of_four", {"-w", "4", "w.fa"},
     "r1\t0\t4\t25.0000\nr1\t4\t8\t75.0000\n"  // AAAC, GGGT; NN left out
     "r2\t0\t4\t75.0000\nr2\t4\t5\t0.0000\n", "", 0},
    // Windows [0,3) [2,5) [4,7) [6,9) [8,10) show on [0,2) [2,4) [4,6) [6,8),
    // [8,10) left out (NN); r2's [4,5) ends at the record's end.
    {"step_shorter_than_window", {"-w", "3", "-s", "2", "w.fa"},
     "r1\t0\t2\t0.0000\nr1\t2\t4\t66.6667\nr1\t4\t6\t100.0000\nr1\t6\t8\t50.0000\n"
     "r2\t0\t2\t100.0000\nr2\t2\t4\t33.3333\nr2\t4\t5\t0.0000\n", "", 0},
    {"step_longer_than_window", {"--window", "5", "--step", "7", "w.fa"},
     "r1\t0\t5\t40.0000\nr1\t7\t10\t0.0000\nr2\t0\t5\t60.0000\n", "", 0},
    {"window_longer_than_records", {"-w", "100", "w.fa"},
     "r1\t0\t10\t50.0000\nr2\t0\t5\t60.0000\n", "", 0},
    {"fastq_and_two_files_in_order", {"-w", "4", "q.fq", "w.fa"},
     "q\t0\t4\t50.0000\nq\t4\t6\t0.0000\n"
     "r1\t0\t4\t25.0000\nr1\t4\t8\t75.0000\nr2\t0\t4\t75.0000\nr2\t4\t5\t0.0000\n", "", 0},
    // The stretch each window shows on, on ten = GGGGAAAACC. s < w: windows
    // at 0 2 4 6 8, d = 1, stretches [0,3) [3,5) [5,7) [7,9) [9,10).
    {"stretches_step_below_window", {"-w", "4", "-s", "2", "s.fa"},
     "ten\t0\t3\t100.0000\nten\t3\t5\t50.0000\nten\t5\t7\t0.0000\nten\t7\t9\t50.0000\n"
     "ten\t9\t10\t100.0000\n", "", 0},
    // s = w: the windows themselves.
    {"stretches_step_equal_to_window", {"-w", "3", "-s", "3", "s.fa"},
     "ten\t0\t3\t100.0000\nten\t3\t6\t33.3333\nten\t6\t9\t33.3333\nten\t9\t10\t100.0000\n", "", 0},
    // s > w: the windows, with gaps between.
    {"stretches_step_above_window", {"-w", "2", "-s", "3", "s.fa"},
     "ten\t0\t2\t100.0000\nten\t3\t5\t50.0000\nten\t6\t8\t0.0000\nten\t9\t10\t100.0000\n", "", 0},
    // A record shorter than the window: d = 7, the window at 5 would show on
    // [12,15), past the end; the first stretch covers the record.
    {"stretches_record_shorter_than_window", {"-w", "20", "-s", "5", "s.fa"},
     "ten\t0\t10\t60.0000\n", "", 0},
    // d = 2: stretches [0,4) [4,6) [6,8) [8,10); the window at 8 would show
    // on [10,12) and is left out, the one at 6 ends at the record's end.
    {"stretches_last_cut_and_one_past_the_end", {"-w", "6", "-s", "2", "s.fa"},
     "ten\t0\t4\t66.6667\nten\t4\t6\t33.3333\nten\t6\t8\t33.3333\nten\t8\t10\t50.0000\n", "", 0},
    // mid = GGNNNNNNAN: the windows at 2 and 4 hold no A/C/G/T, their
    // stretches [3,5) [5,7) are absent; end = GGAANNNNNN: those at 4, 6, 8.
    {"stretches_without_acgt_in_the_middle_and_at_the_end", {"-w", "4", "-s", "2", "m.fa", "e.fa"},
     "mid\t0\t3\t100.0000\nmid\t7\t9\t0.0000\nmid\t9\t10\t0.0000\n"
     "end\t0\t3\t50.0000\nend\t3\t5\t0.0000\n", "", 0},
    // --window-table: every window as scanned, overlapping, with those that
    // hold no A/C/G/T (NA); other = N and any byte but G/C/A/T.
    {"window_table_every_window", {"-w", "4", "-s", "3", "--window-table", "w.fa", "q.fq"},
     "file\tname\tstart\tend\tgc\tat\tother\tgc_percent\n"
     "w.fa\tr1\t0\t4\t1\t3\t0\t25.0000\nw.fa\tr1\t3\t7\t4\t0\t0\t100.0000\n"
     "w.fa\tr1\t6\t10\t1\t1\t2\t50.0000\nw.fa\tr1\t9\t10\t0\t0\t1\tNA\n"
     "w.fa\tr2\t0\t4\t3\t1\t0\t75.0000\nw.fa\tr2\t3\t5\t0\t2\t0\t0.0000\n"
     "w.fa\tr3\t0\t4\t0\t0\t4\tNA\nw.fa\tr3\t3\t4\t0\t0\t1\tNA\n"
     "q.fq\tq\t0\t4\t2\t2\t0\t50.0000\nq.fq\tq\t3\t6\t0\t3\t0\t0.0000\n", "", 0},
    // CR LF line ends: the CR is no base, so c1 (GGAA CC) has 6 bases and c2
    // (A CR T, the CR inside the line a base) 3; a file's bases are the sum.
    {"crlf_records", {"-r", "c.fa"},
     "file\tname\tlength\tgc\tat\tgc_percent\n"
     "c.fa\tc1\t6\t4\t2\t66.6667\nc.fa\tc2\t3\t0\t2\t0.0000\n", "", 0},
    // the file's bases are vandu_gccount's: the 3 CRs of CR LF ends among them
    {"crlf_file", {"c.fa"},
     "file\tformat\trecords\tbases\tgc\tat\tgc_percent\n"
     "c.fa\tFASTA\t2\t12\t4\t4\t50.0000\n", "", 0},
    {"crlf_windows", {"-w", "4", "--window-table", "c.fa"},
     "file\tname\tstart\tend\tgc\tat\tother\tgc_percent\n"
     "c.fa\tc1\t0\t4\t2\t2\t0\t50.0000\nc.fa\tc1\t4\t6\t2\t0\t0\t100.0000\n"
     "c.fa\tc2\t0\t3\t0\t2\t1\t0.0000\n", "", 0},
};
// clang-format on

class GcstatWindows : public ::testing::TestWithParam<RunCase> {};

TEST_P(GcstatWindows, BedGraphRows) {
  const RunCase& c = GetParam();
  TempDir dir;
  dir.write("w.fa", kWindowText);
  dir.write("q.fq", kWindowFastq);
  dir.write("s.fa", ">ten\nGGGGA\nAAACC\n");
  dir.write("m.fa", ">mid\nGGNNNNNNAN\n");
  dir.write("e.fa", ">end\nGGAANNNNNN\n");
  dir.write("c.fa", ">c1\r\nGGAA\r\nCC\r\n>c2\r\nA\rT\r\n");
  const Output o = run_gcstat(c.args, dir.path());
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, GcstatWindows, ::testing::ValuesIn(kWindowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The window rows of a file with windows as wide as its records are its
// record rows: the same names, lengths and percents.
TEST(GcstatWindowsAgree, WholeRecordWindowsAreTheRecordRows) {
  TempDir dir;
  std::mt19937 rng(7);
  std::string text;
  for (int r = 0; r < 50; ++r) {
    text += ">c" + std::to_string(r) + "\n";
    const int length = 1 + int(rng() % 300);
    for (int i = 0; i < length; ++i) text += "ACGTNacgt"[rng() % 9];
    text += "\n";
  }
  dir.write("c.fa", text);
  const auto windows = table(run_gcstat({"-w", "1000", "c.fa"}, dir.path()).out);
  const auto records = table(run_gcstat({"-r", "c.fa"}, dir.path()).out);
  std::vector<std::vector<std::string>> expected;
  for (size_t i = 1; i < records.size(); ++i) {
    if (records[i][5] == "NA") continue;
    expected.push_back({records[i][1], "0", records[i][2], records[i][5]});
  }
  EXPECT_EQ(windows, expected);
  EXPECT_EQ(records.size(), 51u);
}

// ------------------------------------------------------------ tracks

// Over every small record length, window and step: with a step shorter than
// the window the stretches follow each other from 0 to the record's end
// without gap or overlap, each inside its window and the inner ones a step
// wide at the window's centre, and once a window has none no later one has;
// otherwise each window is its own stretch.
TEST(GcstatStretch, StretchesTileEachRecordInsideTheirWindows) {
  for (int64_t length = 1; length <= 40; ++length)
    for (int64_t window = 1; window <= 12; ++window)
      for (int64_t step = 1; step <= 14; ++step) {
        const std::string at = numbered("length ", long(length)) +
                               numbered(" window ", long(window)) + numbered(" step ", long(step));
        const int64_t d = (window - step) / 2;
        int64_t covered = 0;
        bool left_out = false;
        for (int64_t start = 0; start < length; start += step) {
          const int64_t end = std::min(start + window, length);
          const std::optional<gcstat::Stretch> s = gcstat::window_stretch(start, end, window, step);
          if (step >= window) {
            ASSERT_TRUE(s.has_value()) << at;
            EXPECT_EQ(*s, (gcstat::Stretch{start, end})) << at;
            continue;
          }
          if (!s) {
            left_out = true;
            EXPECT_GE(start + d, length) << at << " start " << start;
            continue;
          }
          ASSERT_FALSE(left_out) << at << " start " << start;
          ASSERT_EQ(s->start, covered) << at << " start " << start;
          EXPECT_LT(s->start, s->end) << at << " start " << start;
          EXPECT_LE(start, s->start) << at << " start " << start;
          EXPECT_LE(s->end, end) << at << " start " << start;
          if (start > 0 && s->end < length) {
            EXPECT_EQ(s->start - start, d) << at << " start " << start;
            EXPECT_EQ(s->end - s->start, step) << at << " start " << start;
          }
          covered = s->end;
        }
        if (step < window) {
          EXPECT_EQ(covered, length) << at;
        }
      }
}

// Runs `command` with sh: its standard output and exit status.
Output shell(const std::string& command) {
  Output o;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return o;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) o.out.append(buffer, n);
  const int w = ::pclose(p);
  o.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return o;
}

// Records of random lengths with N runs, soft-masked stretches, a record
// without A/C/G/T and one without bases; names start with `prefix`.
std::string track_fasta(const char* prefix, unsigned seed, int records) {
  std::mt19937 rng(seed);
  std::string text;
  for (int r = 0; r < records; ++r) {
    text += numbered(">", r, "").insert(1, prefix) + " some description\n";
    const int length = r == 1 ? 0 : 1 + int(rng() % 900);
    std::string bases;
    for (int i = 0; i < length; ++i) bases += r == 2 ? 'N' : "ACGTNacgtGGCC"[rng() % 13];
    if (r > 2 && length > 200) bases.replace(50, 80, std::string(80, 'N'));
    for (size_t i = 0; i < bases.size(); i += 61) text += bases.substr(i, 61) + "\n";
  }
  return text;
}

// The first python3 that has the pyBigWig module, or "".
std::string python_with_pybigwig() {
  for (const char* python : {"python3", "/usr/bin/python3"})
    if (shell(std::string(python) + " -c 'import pyBigWig' 2>/dev/null").status == 0) return python;
  return "";
}

// The bigWig read back holds the records of the files in order with their
// lengths, and the intervals of each are the bedGraph's rows.
TEST(GcstatTracks, BigWigHoldsTheBedGraphRows) {
  const std::string python = python_with_pybigwig();
  if (python.empty()) GTEST_SKIP() << "no python3 with the pyBigWig module here";
  TempDir dir;
  dir.write("a.fa", track_fasta("a", 11, 12));
  dir.write("b.fa", track_fasta("b", 12, 9));
  dir.write("read.py",
            "import sys, pyBigWig\n"
            "b = pyBigWig.open(sys.argv[1])\n"
            "for c, n in b.chroms().items():\n"
            "    print('#%s\\t%d' % (c, n))\n"
            "    for s, e, v in b.intervals(c) or ():\n"
            "        print('%s\\t%d\\t%d\\t%.4f' % (c, s, e, v))\n");
  const auto records = table(run_gcstat({"-r", "a.fa", "b.fa"}, dir.path()).out);
  struct Shape {
    const char *window, *step;
  };
  for (const Shape shape :
       {Shape{"50", "20"}, Shape{"64", "64"}, Shape{"7", "11"}, Shape{"9", "2"}}) {
    const std::string at = std::string("-w ") + shape.window + " -s " + shape.step;
    const Output bedgraph =
        run_gcstat({"-w", shape.window, "-s", shape.step, "a.fa", "b.fa"}, dir.path());
    ASSERT_EQ(bedgraph.status, 0) << at;
    const auto rows = table(bedgraph.out);
    std::string expected;
    for (size_t i = 1; i < records.size(); ++i) {
      if (records[i][2] == "0") continue;  // no bases: no place in a track
      expected += "#" + records[i][1] + "\t" + records[i][2] + "\n";
      for (const auto& row : rows)
        if (row[0] == records[i][1])
          expected += row[0] + "\t" + row[1] + "\t" + row[2] + "\t" + row[3] + "\n";
    }
    const Output bw = run_gcstat(
        {"-w", shape.window, "-s", shape.step, "-o", "t.bw", "a.fa", "b.fa"}, dir.path());
    EXPECT_EQ(bw.out, "") << at;
    EXPECT_EQ(bw.err, "") << at;
    EXPECT_EQ(bw.status, 0) << at;
    const Output back = shell("cd " + dir.path() + " && " + python + " read.py t.bw");
    EXPECT_EQ(back.status, 0) << at;
    EXPECT_EQ(back.out, expected) << at;
    EXPECT_GT(rows.size(), 20u) << at;
  }
}

// A bigWig that cannot be made leaves no file behind: one line names the
// reason, status 1.
TEST(GcstatTracks, RefusedBigWigLeavesNoFile) {
  struct Case {
    std::vector<std::string> files;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {{"gat.fa", "two_records.fa", "gat.fa"},
       "record name 'r' occurs twice; a bigWig holds each name once"},
      {{"dup.fa"}, "record name 'x' occurs twice; a bigWig holds each name once"},
      {{"empty.fa", "nobases.fa"}, "no record has bases; a bigWig needs one"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("gat.fa", slurp(data_path("gat.fa")));
    dir.write("two_records.fa", slurp(data_path("two_records.fa")));
    dir.write("dup.fa", ">x\nACGT\n>y\nGG\n>x other\nTT\n");
    dir.write("empty.fa", "");
    dir.write("nobases.fa", ">e\n>f\n");
    std::vector<std::string> args = {"-w", "2", "-o", "t.bw"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const Output o = run_gcstat(args, dir.path());
    EXPECT_EQ(o.out, "") << c.reason;
    const std::string empty_warning = c.files[0] == "empty.fa" ? no_records("empty.fa") : "";
    EXPECT_EQ(o.err, empty_warning + "vandu_gcstat: t.bw: " + c.reason + "\n");
    EXPECT_EQ(o.status, 1) << c.reason;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/t.bw")) << c.reason;
  }
}

// A BGZF sink given pieces of every size around a block's: the file is a
// chain of members, each with its size in the "BC" field, at most 64 KiB, of
// at most 65280 bytes of text, ending with the empty end-of-file member; the
// members inflate to the text written.
TEST(GcstatTracks, BgzfSinkWritesWholeMembersOfTheText) {
  const std::vector<std::vector<size_t>> cases = {{},
                                                  {1},
                                                  {65279, 1},
                                                  {65280},
                                                  {65281},
                                                  {0, 65280, 0},
                                                  {3, 65279},
                                                  {200000, 7, 65280},
                                                  {70000, 70000, 5},
                                                  {65280 * 3 + 11}};
  std::mt19937 rng(3);
  for (const std::vector<size_t>& pieces : cases) {
    TempDir dir;
    const std::string path = dir.path() + "/t.gz";
    std::string text;
    {
      gcstat::Sink sink(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), "t.gz", true,
                        true);
      for (const size_t n : pieces) {
        std::string piece(n, '\0');
        for (char& c : piece) c = "ACGT\tN\n0123456789"[rng() % 17];  // compresses a little
        sink.write(piece);
        text += piece;
      }
      ASSERT_TRUE(sink.close());
    }
    const std::string bytes = slurp(path);
    std::string inflated;
    size_t at = 0, members = 0;
    std::string last;
    while (at < bytes.size()) {
      ASSERT_GE(bytes.size() - at, 28u) << at;
      ASSERT_EQ(bytes.substr(at, 4), std::string("\x1f\x8b\x08\x04", 4)) << at;
      ASSERT_EQ(bytes.substr(at + 10, 6), std::string("\x06\x00\x42\x43\x02\x00", 6)) << at;
      const size_t size = (uint8_t(bytes[at + 16]) | uint8_t(bytes[at + 17]) << 8) + 1;
      ASSERT_LE(at + size, bytes.size()) << at;
      last = bytes.substr(at, size);
      z_stream z{};
      ASSERT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
      std::string out(size_t(65536), '\0');
      z.next_in = reinterpret_cast<Bytef*>(last.data());
      z.avail_in = uInt(last.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = uInt(out.size());
      EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << at;
      EXPECT_EQ(z.avail_in, 0u) << at;  // the member is exactly its stated size
      EXPECT_LE(z.total_out, 65280u) << at;
      inflated.append(out, 0, z.total_out);
      inflateEnd(&z);
      at += size;
      ++members;
    }
    EXPECT_EQ(inflated, text);
    EXPECT_EQ(last, std::string("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00\x42\x43\x02\x00"
                                "\x1b\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                                28));
    EXPECT_EQ(members, (text.size() + 65279) / 65280 + 1) << text.size();
  }
}

// -o NAME.gz writes BGZF: gzip -dc gives the plain table back for every kind
// of table, and tabix indexes a bedGraph and finds a region's rows in it.
TEST(GcstatTracks, BgzfOutputForGzipAndTabix) {
  if (shell("command -v tabix >/dev/null 2>&1").status != 0)
    GTEST_SKIP() << "tabix is not installed here";
  TempDir dir;
  // Enough rows for several BGZF blocks.
  dir.write("g.fa", track_fasta("chr", 21, 400));
  const std::vector<std::vector<std::string>> modes = {
      {}, {"-r"}, {"-H"}, {"-w", "10", "-s", "4"}, {"-w", "10", "--window-table"}};
  for (const auto& mode : modes) {
    std::vector<std::string> plain_args = mode, gz_args = mode;
    plain_args.push_back("g.fa");
    gz_args.insert(gz_args.end(), {"-o", "t.tsv.gz", "g.fa"});
    const Output plain = run_gcstat(plain_args, dir.path());
    const Output gz = run_gcstat(gz_args, dir.path());
    const std::string at = mode.empty() ? "files" : mode[0];
    EXPECT_EQ(gz.out, "") << at;
    EXPECT_EQ(gz.err, plain.err) << at;
    EXPECT_EQ(gz.status, 0) << at;
    const std::string bytes = slurp(dir.path() + "/t.tsv.gz");
    // A BGZF member: gzip with the extra field "BC" that gives the block size.
    ASSERT_GT(bytes.size(), 28u) << at;
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x1f\x8b\x08\x04", 4)) << at;
    EXPECT_EQ(bytes.substr(12, 2), "BC") << at;
    EXPECT_EQ(shell("gzip -dc " + dir.path() + "/t.tsv.gz").out, plain.out) << at;
  }

  const Output plain = run_gcstat({"-w", "10", "-s", "4", "g.fa"}, dir.path());
  ASSERT_GT(plain.out.size(), size_t(200) << 10);
  const Output gz = run_gcstat({"-w", "10", "-s", "4", "-o", "g.bedgraph.gz", "g.fa"}, dir.path());
  ASSERT_EQ(gz.status, 0);
  const std::string bg = dir.path() + "/g.bedgraph.gz";
  ASSERT_EQ(shell("tabix -p bed " + bg + " 2>&1").status, 0);
  EXPECT_TRUE(std::filesystem::exists(bg + ".tbi"));
  // chr7:101-300 (1-based, inclusive): the rows that overlap [100, 300).
  std::string expected;
  for (const auto& row : table(plain.out))
    if (row[0] == "chr7" && std::stoll(row[1]) < 300 && std::stoll(row[2]) > 100)
      expected += row[0] + "\t" + row[1] + "\t" + row[2] + "\t" + row[3] + "\n";
  ASSERT_NE(expected, "");
  EXPECT_EQ(shell("tabix " + bg + " chr7:101-300").out, expected);
  EXPECT_EQ(shell("tabix -l " + bg).out.substr(0, 10), "chr0\nchr3\n");
}

}  // namespace

// vandu_gcstat's run: rows kept in file order across threads, and the built
// program on its errors, threads, every table in one pass and its progress.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gcstat/run/ordered_output.h"
#include "gcstat/writers/format.h"
#include "gcstat/writers/sink.h"
#include "gcstat_support.h"
#include "support.h"

using testing_support::data_path;
using testing_support::Genomes;
using testing_support::gunzip;
using testing_support::kHeader;
using testing_support::no_records;
using testing_support::numbered;
using testing_support::Output;
using testing_support::run_gcstat;
using testing_support::RunCase;
using testing_support::slurp;
using testing_support::TempDir;

namespace {

// ------------------------------------------------------------ ordered output

// A sink over a file in `dir`, read back once closed.
struct FileSink {
  explicit FileSink(const TempDir& dir, const std::string& name)
      : path(dir.path() + "/" + name),
        sink(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), name, true) {}
  std::string text() {
    sink.close();
    return slurp(path);
  }
  std::string path;
  gcstat::Sink sink;
};

TEST(GcstatOrder, FilesFinishedOutOfOrderAreWrittenInOrder) {
  TempDir dir;
  FileSink rows(dir, "rows"), messages(dir, "messages");
  {
    gcstat::OrderedOutput out(rows.sink, messages.sink, 3);
    out.append(2, "c1\n");
    out.message(2, "m2\n");
    out.finish(2);
    out.append(1, "b1\n");
    out.append(0, "a1\n");  // the head: straight through
    out.append(1, "b2\n");
    out.message(0, "m0\n");
    out.finish(0);  // writes b1 b2; 1 becomes the head
    out.append(1, "b3\n");
    out.message(1, "m1\n");
    out.finish(1);  // then 2, already finished
    EXPECT_EQ(out.buffered(), 0u);
  }
  EXPECT_EQ(rows.text(), "a1\nb1\nb2\nb3\nc1\n");
  EXPECT_EQ(messages.text(), "m0\nm1\nm2\n");
}

// Many threads, files in any order of completion, a memory budget of a few
// rows: the text past the budget goes through the temporary file and still
// comes out in order, and memory never holds more than the budget.
TEST(GcstatOrder, ThreadsAndSpillKeepTheOrderAndTheBudget) {
  constexpr size_t kFiles = 300, kBudget = 256;
  auto row = [](size_t file, int k) {
    return numbered("f", long(file), "\tr") + numbered("", k, "\n");
  };
  auto rows_of = [](size_t file) { return int(file * 7 % 23); };
  std::string expected, expected_messages;
  for (size_t f = 0; f < kFiles; ++f) {
    for (int k = 0; k < rows_of(f); ++k) expected += row(f, k);
    if (f % 5 == 0) expected_messages += numbered("m", long(f), "\n");
  }
  TempDir dir;
  FileSink rows(dir, "rows"), messages(dir, "messages");
  {
    gcstat::OrderedOutput out(rows.sink, messages.sink, kFiles, kBudget);
    std::atomic<size_t> next{0};
    auto work = [&](unsigned seed) {
      std::mt19937 rng(seed);
      for (size_t f; (f = next.fetch_add(1)) < kFiles;) {
        for (int k = 0; k < rows_of(f); ++k) {
          out.append(f, row(f, k));
          if (rng() % 8 == 0) std::this_thread::yield();
        }
        if (f % 5 == 0) out.message(f, numbered("m", long(f), "\n"));
        out.finish(f);
      }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) threads.emplace_back(work, t);
    for (auto& t : threads) t.join();
    EXPECT_LE(out.peak_buffered(), kBudget);
    EXPECT_EQ(out.buffered(), 0u);
  }
  EXPECT_EQ(rows.text(), expected);
  EXPECT_EQ(messages.text(), expected_messages);
}

TEST(GcstatOrder, TextPastTheBudgetGoesToTheTemporaryFile) {
  TempDir dir;
  FileSink rows(dir, "rows"), messages(dir, "messages");
  gcstat::OrderedOutput out(rows.sink, messages.sink, 2, 10);
  out.append(1, "0123456789");  // fits exactly
  EXPECT_FALSE(out.spilled());
  out.append(1, "abc");  // past the budget: what was kept and this go out together
  EXPECT_TRUE(out.spilled());
  EXPECT_EQ(out.buffered(), 0u);
  out.append(1, "de");
  EXPECT_EQ(out.buffered(), 2u);
  out.finish(1);
  out.finish(0);
  EXPECT_EQ(rows.text(), "0123456789abcde");
}

// ------------------------------------------------------------ errors

const std::string kGatRow = "gat.fa\tFASTA\t1\t3\t1\t2\t33.3333\n";

// Run in tests/data; {tmp} is a fresh folder.
// clang-format off
const std::vector<RunCase> kErrorCases = {
    {"missing_file_others_go_on", {"missing.fa", "gat.fa"}, kHeader + kGatRow,
     "vandu_gcstat: missing.fa: No such file or directory\n", 1},
    {"directory", {"gat.fa", ".", "gat.fa"}, kHeader + kGatRow + kGatRow,
     "vandu_gcstat: .: Is a directory\n", 1},
    {"device", {"/dev/null"}, kHeader, "vandu_gcstat: /dev/null: is a device\n", 1},
    {"standard_input_from_dev_null", {"-"}, kHeader,
     "vandu_gcstat: -: standard input is a device\n", 1},
    {"corrupt_gzip", {"{tmp}/corrupt.gz", "gat.fa"}, kHeader + kGatRow,
     "vandu_gcstat: {tmp}/corrupt.gz: corrupt gzip data\n", 1},
    {"truncated_gzip", {"gat.fa", "{tmp}/cut.fa.gz"}, kHeader + kGatRow,
     "vandu_gcstat: {tmp}/cut.fa.gz: truncated gzip data\n", 1},
    {"corrupt_zstd", {"{tmp}/corrupt.fa.zst", "gat.fa"}, kHeader + kGatRow,
     "vandu_gcstat: {tmp}/corrupt.fa.zst: corrupt zstd data\n", 1},
    {"truncated_xz", {"gat.fa", "{tmp}/cut.fa.xz"}, kHeader + kGatRow,
     "vandu_gcstat: {tmp}/cut.fa.xz: truncated xz data\n", 1},
    {"truncated_bzip2", {"{tmp}/cut.fa.bz2", "gat.fa"}, kHeader + kGatRow,
     "vandu_gcstat: {tmp}/cut.fa.bz2: truncated bzip2 data\n", 1},
    // Text that begins with no record marker and holds none is no sequence
    // file: it fails, and the others go on.
    {"no_sequence_file_fails", {"no_header_first.fa", "gat.fa"}, kHeader + kGatRow,
     "vandu_gcstat: no_header_first.fa: not FASTA or FASTQ\n", 1},
    // A malformed FASTQ record fails its file, the others go on.
    {"malformed_fastq_fails_alone", {"long_quality_line_drops.fq", "gat.fa"}, kHeader + kGatRow,
     "vandu_gcstat: long_quality_line_drops.fq: line 4: record 'r1' has 4 bases and 6 quality characters\n", 1},
    {"malformed_fastq_compressed", {"{tmp}/bad.fq.gz"}, kHeader,
     "vandu_gcstat: {tmp}/bad.fq.gz: line 8: the file ends inside record 'b'\n", 1},
    // An empty file, or a compressed file whose text is empty, has a row of
    // no records and a warning.
    {"empty_file_warns", {"empty.fa", "gat.fa"}, kHeader + "empty.fa\t-\t0\t0\t0\t0\tNA\n" + kGatRow,
     "vandu_gcstat: empty.fa: warning: no records\n", 0},
    {"empty_compressed_text_warns", {"{tmp}/empty.gz"}, kHeader + "{tmp}/empty.gz\t-\t0\t0\t0\t0\tNA\n",
     "vandu_gcstat: {tmp}/empty.gz: warning: no records\n", 0},
    {"output_cannot_be_opened", {"-o", "{tmp}/no/such/dir/t.tsv", "gat.fa"}, "",
     "vandu_gcstat: {tmp}/no/such/dir/t.tsv: cannot write: No such file or directory\n", 1},
    {"plot_cannot_be_opened", {"--plot", "{tmp}", "gat.fa"}, "",
     "vandu_gcstat: {tmp}: cannot write: Is a directory\n", 1},
    {"output_device_full", {"-o", "/dev/full", "gat.fa"}, "",
     "vandu_gcstat: /dev/full: cannot write: No space left on device\n", 1},
    {"plot_device_full", {"--plot", "/dev/full", "gat.fa"}, kHeader + kGatRow,
     "vandu_gcstat: /dev/full: cannot write: No space left on device\n", 1},
    {"bgzf_output_device_full", {"-r", "-o", "{tmp}/full.gz", "gat.fa"}, "",
     "vandu_gcstat: {tmp}/full.gz: cannot write: No space left on device\n", 1},
    {"bigwig_output_device_full", {"-w", "2", "-o", "{tmp}/full.bw", "gat.fa"}, "",
     "vandu_gcstat: {tmp}/full.bw: cannot write: Input/output error\n", 1},
    {"bigwig_output_cannot_be_opened", {"-w", "2", "-o", "{tmp}/no/t.bw", "gat.fa"}, "",
     "vandu_gcstat: {tmp}/no/t.bw: cannot write: No such file or directory\n", 1},
    {"two_names_of_one_output", {"--files-out", "{tmp}/t.tsv", "--hist-out", "{tmp}/./t.tsv", "gat.fa"}, "",
     "vandu_gcstat: {tmp}/./t.tsv: the same file as {tmp}/t.tsv; each output needs a file of its own\n", 1},
};
// clang-format on

class GcstatErrors : public ::testing::TestWithParam<RunCase> {};

TEST_P(GcstatErrors, OutputErrorAndStatus) {
  const RunCase& c = GetParam();
  TempDir dir;
  dir.write("corrupt.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) +
                              "this is no deflate stream at all, none" + std::string(40, '\xff'));
  const std::string gz = testing_support::gzip(">first\nACGT\n>second\n" + std::string(5000, 'G'));
  dir.write("cut.fa.gz", gz.substr(0, gz.size() - 12));
  dir.write("bad.fq.gz", testing_support::gzip("@a\nAC\n+\nII\n@b\nACGT\n+\n"));
  dir.write("empty.gz", testing_support::gzip(""));
  // zstd, xz and bzip2 files as their commands write them, damaged or cut.
  const std::string t = dir.write("t.fa", ">first\nACGT\n>second\n" + std::string(5000, 'G'));
  ASSERT_EQ(std::system(("cd '" + dir.path() +
                         "' && zstd -q t.fa && xz -k t.fa && bzip2 -k t.fa && "
                         "head -c 30 t.fa.xz > cut.fa.xz && head -c 30 t.fa.bz2 > cut.fa.bz2")
                            .c_str()),
            0);
  std::string zst = testing_support::slurp(t + ".zst");
  zst[zst.size() / 2] = char(zst[zst.size() / 2] ^ 0x5a);
  dir.write("corrupt.fa.zst", zst);
  std::filesystem::create_symlink("/dev/full", dir.path() + "/full.gz");
  std::filesystem::create_symlink("/dev/full", dir.path() + "/full.bw");
  auto expand = [&](std::string s) {
    for (size_t at; (at = s.find("{tmp}")) != std::string::npos;) s.replace(at, 5, dir.path());
    return s;
  };
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(expand(a));
  const Output o = run_gcstat(args, data_path(""));
  EXPECT_EQ(o.out, expand(c.out));
  EXPECT_EQ(o.err, expand(c.err));
  EXPECT_EQ(o.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, GcstatErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// zstd, xz and bzip2 files, from the commands that make them, give the
// plain file's rows in every mode.
TEST(GcstatCompressed, SameRowsAsThePlainFile) {
  TempDir dir;
  dir.write("reads.fq", testing_support::random_reads(2000, 5, false));
  ASSERT_EQ(std::system(("cd '" + dir.path() +
                         "' && zstd -q -k reads.fq && xz -k reads.fq && bzip2 -k reads.fq")
                            .c_str()),
            0);
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-r"}, {"-H"}, {"-w", "50"}}) {
    std::vector<std::string> args = mode;
    args.push_back("reads.fq");
    const Output plain = run_gcstat(args, dir.path());
    ASSERT_EQ(plain.status, 0);
    for (const char* suffix : {".zst", ".xz", ".bz2"}) {
      args.back() = std::string("reads.fq") + suffix;
      const Output packed = run_gcstat(args, dir.path());
      std::string want = plain.out;
      for (size_t at = 0; (at = want.find("reads.fq", at)) != std::string::npos; at += 8)
        want.insert(at + 8, suffix);
      EXPECT_EQ(packed.out, want) << suffix;
      EXPECT_EQ(packed.err, "") << suffix;
      EXPECT_EQ(packed.status, 0) << suffix;
    }
  }
}

// ------------------------------------------------------------ histogram

TEST(GcstatHistogramRun, RecordsSharedOutWithTheCurve) {
  TempDir dir;
  // Reads of 150 bases: 75 G/C (49.67 ... 50.33: all in bin 50), 76 G/C three
  // times (50.33 ... 51: a quarter in bin 50, three quarters in 51), one
  // without A, C, G or T (not counted). Bins 50 and 51: 1.75 and 2.25; centre
  // 51 (bin 50 holds less than 9/10 of it), spread sqrt(1.75 / (4 - 1)).
  const std::string half(75, 'G'), rest(75, 'A'), more = "G" + half + rest.substr(1);
  dir.write("h.fa", ">a\n" + half + rest + "\n>b\n" + more + "\n>c\n" + more + "\n>d\nNNNN\n>e\n" +
                        more + "\n");
  dir.write("empty.fa", "");
  const Output o = run_gcstat({"-H", "h.fa", "empty.fa"}, dir.path());
  std::string expected = "file\tgc_percent\trecords\tcurve\n";
  for (int p = 0; p <= 100; ++p) {
    // The curve: 4 times the density at p of a normal curve of sd 0.764
    // around 51.
    const char* row = p == 49   ? "0.00\t0.07"
                      : p == 50 ? "1.75\t0.89"
                      : p == 51 ? "2.25\t2.09"
                      : p == 52 ? "0.00\t0.89"
                      : p == 53 ? "0.00\t0.07"
                                : "0.00\t0.00";
    expected += "h.fa\t" + std::to_string(p) + "\t" + row + "\n";
  }
  for (int p = 0; p <= 100; ++p) expected += "empty.fa\t" + std::to_string(p) + "\t0.00\t0.00\n";
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.err, no_records("empty.fa"));
  EXPECT_EQ(o.status, 0);
}

// ------------------------------------------------------------ threads

// Files of many sizes, with failures and warnings among them: every mode
// prints the same for any number of threads, and that is the header followed
// by each file's own run, in the order of the arguments.
TEST(GcstatThreads, SameOutputForEveryThreadCount) {
  TempDir dir;
  std::mt19937 rng(99);
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    std::string text;
    const int records = i % 9 == 0 ? 2000 : 1 + int(rng() % 30);
    for (int r = 0; r < records; ++r) {
      text += "@f" + std::to_string(i) + "r" + std::to_string(r) + "\n";
      const int length = 1 + int(rng() % 120);
      std::string bases;
      for (int k = 0; k < length; ++k) bases += "ACGTN"[rng() % 5];
      text += bases + "\n+\n" + std::string(size_t(length), 'I') + "\n";
    }
    files.push_back(numbered("f", i, ".fq"));
    dir.write(files.back(), text);
  }
  dir.write("empty.fq", "");
  files.insert(files.begin() + 3, "empty.fq");
  files.insert(files.begin() + 11, "missing.fq");
  files.insert(files.begin() + 20, "-");  // /dev/null: refused
  const std::vector<std::vector<std::string>> modes = {{}, {"-r"}, {"-w", "7", "-s", "3"}, {"-H"}};
  for (const auto& mode : modes) {
    std::vector<std::string> args = mode;
    args.insert(args.end(), files.begin(), files.end());
    auto with_threads = [&](const char* j) {
      std::vector<std::string> a = {"-j", j};
      a.insert(a.end(), args.begin(), args.end());
      return run_gcstat(a, dir.path());
    };
    const Output one = with_threads("1");
    EXPECT_EQ(one.status, 1);
    for (const char* j : {"2", "5", "64"}) {
      const Output many = with_threads(j);
      EXPECT_EQ(many.out, one.out) << "-j " << j;
      EXPECT_EQ(many.err, one.err) << "-j " << j;
      EXPECT_EQ(many.status, one.status) << "-j " << j;
    }
    // File by file, the same rows and messages.
    std::string out, err;
    for (const std::string& f : files) {
      std::vector<std::string> single = mode;
      single.push_back(f);
      const Output o = run_gcstat(single, dir.path());
      const size_t header = mode.empty() || mode[0] != "-w" ? o.out.find('\n') + 1 : 0;
      if (out.empty() && header > 0) out = o.out.substr(0, header);
      out += o.out.substr(header);
      err += o.err;
    }
    EXPECT_EQ(one.out, out);
    EXPECT_EQ(one.err, err);
  }
}

// ------------------------------------------------------------ tables in one pass

// Every table from one read is what the run of each mode alone writes, on one
// thread and on several.
TEST(GcstatTables, EveryTableInOnePassIsWhatEachModeWrites) {
  Genomes g(40);
  const std::string& d = g.dir.path();
  struct Alone {
    std::vector<std::string> mode;
    const char* out;  // the option writing that table
    const char* file;
  };
  const std::vector<Alone> alone = {{{}, "--files-out", "f.tsv"},
                                    {{"-r"}, "--records-out", "r.tsv.gz"},
                                    {{"-H"}, "--hist-out", "h.tsv"},
                                    {{"-w", "50", "-s", "20"}, "--windows-out", "w.bedGraph"}};
  for (const char* threads : {"1", "3"}) {
    std::vector<std::string> args = {"-j", threads, "-w", "50", "-s", "20", "--plot", "p.svg"};
    for (const Alone& a : alone) args.insert(args.end(), {a.out, a.file});
    args.insert(args.end(), g.sequences.begin(), g.sequences.end());
    const Output all = run_gcstat(args, d);
    EXPECT_EQ(all.out, "") << threads;
    EXPECT_EQ(all.status, 0) << all.err;
    for (const Alone& a : alone) {
      std::vector<std::string> one = a.mode;
      if (a.mode.empty()) one = {"--plot", "direct.svg"};
      one.insert(one.end(), g.sequences.begin(), g.sequences.end());
      const Output want = run_gcstat(one, d);
      ASSERT_EQ(want.status, 0) << want.err;
      EXPECT_EQ(all.err, want.err) << a.out;  // the files' warnings, once
      EXPECT_EQ(gunzip(d + "/" + a.file), want.out) << a.out << " -j " << threads;
    }
    // With -w the picture is of the windows, whichever tables are written.
    std::vector<std::string> windows = {"-w", "50", "-s", "20", "--plot", "direct.svg"};
    windows.insert(windows.end(), g.sequences.begin(), g.sequences.end());
    ASSERT_EQ(run_gcstat(windows, d).status, 0);
    EXPECT_EQ(slurp(d + "/p.svg"), slurp(d + "/direct.svg")) << threads;
  }
}

// ------------------------------------------------------------ progress line

// On a terminal a run that lasts keeps one progress line on standard error,
// cleared before each message and at the end. (Off a terminal nothing is
// drawn: every other test compares standard error whole.)
TEST(GcstatProgress, OneLineOnATerminalClearedBeforeMessages) {
  TempDir dir;
  dir.write("a.fa", ">a\nACGT\n");
  dir.write("notes.txt", "not sequence\n");
  // script gives the run a pseudo-terminal; standard input is a pipe that
  // holds the first file back for a while, so that the line is drawn.
  const std::string command = "cd '" + dir.path() +
                              "' && script -qec \"(sleep 1.6; cat a.fa) | '" VANDU_GCSTAT_BIN
                              "' -o t.tsv - notes.txt a.fa\" /dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string terminal;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) terminal.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 256) << terminal;  // status 1: notes.txt failed
  const std::string clear = "\r\033[K";
  const size_t drawn = terminal.find(clear + "2 of 3 files, ");
  EXPECT_NE(drawn, std::string::npos) << terminal;
  EXPECT_NE(terminal.find("MiB read, "), std::string::npos) << terminal;
  const size_t message = terminal.find("vandu_gcstat: notes.txt: not FASTA or FASTQ\r\n");
  ASSERT_NE(message, std::string::npos) << terminal;
  EXPECT_EQ(terminal.compare(message - clear.size(), clear.size(), clear), 0) << terminal;
  EXPECT_LT(drawn, message);
  // The last line drawn is cleared.
  EXPECT_NE(terminal.find(clear, terminal.rfind("files, ")), std::string::npos) << terminal;
  EXPECT_EQ(slurp(dir.path() + "/t.tsv"), std::string(gcstat::kFilesHeader) +
                                              "-\tFASTA\t1\t4\t2\t2\t50.0000\n"
                                              "a.fa\tFASTA\t1\t4\t2\t2\t50.0000\n");
}

// A run refused for one output leaves the others as they were: an earlier
// file keeps its text, a file the run made is removed, and a bigWig that is
// never written is not left empty.
TEST(GcstatOutputs, ARefusedRunLeavesTheOtherFilesAsTheyWere) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"-o", "kept.tsv", "--plot", "no/p.svg"}, 1},
      {{"--files-out", "new.tsv", "--hist-out", "kept.tsv", "--records-out", "no/r.tsv"}, 1},
      {{"-w", "2", "-o", "new.bw", "--records-out", "/dev/full"}, 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("kept.tsv", "old\n");
    std::vector<std::string> args = c.args;
    args.push_back(data_path("gat.fa"));
    const Output o = run_gcstat(args, dir.path());
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(slurp(dir.path() + "/kept.tsv"), "old\n") << c.args[1];
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/new.tsv")) << c.args[1];
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/new.bw")) << c.args[1];
  }
}

}  // namespace

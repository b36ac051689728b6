// vandu_gcstat's inputs: standard input plain or compressed, alignments and
// archives from a pipe, the replayed head of a pipe, files cut short, -o.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gcstat/inputs/replayed_input.h"
#include "gcstat/writers/format.h"
#include "gcstat_support.h"
#include "support.h"

using gcstat::ReplayedInput;
using testing_support::data_path;
using testing_support::kHeader;
using testing_support::numbered;
using testing_support::Output;
using testing_support::run_gcstat;
using testing_support::slurp;
using testing_support::table;
using testing_support::TempDir;

namespace {

// ------------------------------------------------------------ inputs and outputs

TEST(GcstatInputs, StandardInputPlainAndCompressed) {
  const std::string text = "@a\nGGCA\n+\nIIII\n@b\nAT\n+\nII\n";
  const std::string expected = kHeader + "-\tFASTQ\t2\t6\t3\t3\t50.0000\n";
  Output o = run_gcstat({"-"}, data_path(""), &text);
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  const std::string gz = testing_support::gzip(text);
  o = run_gcstat({"-"}, data_path(""), &gz);
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.status, 0);
  TempDir dir;
  const std::string bgz = testing_support::bgzip(dir, text);
  ASSERT_FALSE(bgz.empty());
  o = run_gcstat({"-r", "-"}, data_path(""), &bgz);
  EXPECT_EQ(o.out, std::string(gcstat::kRecordsHeader) +
                       "-\ta\t4\t3\t1\t75.0000\n-\tb\t2\t0\t2\t0.0000\n");
  EXPECT_EQ(o.status, 0);
}

// Alignments and archives from a pipe are told by their first bytes as files
// are: the run on standard input is the run on the file, named "-"; text
// past the bytes held to tell them is read on as well.
TEST(GcstatInputs, AlignmentsAndArchivesFromAPipe) {
  TempDir dir;
  dir.write("reads.fq", testing_support::random_reads(40000, 3, false));
  dir.write("a.fa", ">a\nGGCATT\n");
  dir.write("README", "not a sequence\n");
  ASSERT_EQ(std::system(("cd '" + dir.path() +
                         "' && samtools import -0 reads.fq -o reads.bam && "
                         "samtools import -0 reads.fq -O cram -o reads.cram && "
                         "samtools import -0 reads.fq -O sam -o reads.sam && "
                         "mkdir m && cp a.fa README reads.fq m/ && "
                         "tar -C m -cf - a.fa reads.fq README | bzip2 > a.tar.bz2 && "
                         "(cd m && zip -q ../a.zip a.fa README) && gzip -k reads.fq")
                            .c_str()),
            0);
  ASSERT_GT(testing_support::slurp(dir.path() + "/reads.bam").size(), ReplayedInput::kHeld);
  for (const std::string name :
       {"reads.bam", "reads.cram", "reads.sam", "a.tar.bz2", "a.zip", "reads.fq.gz"}) {
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, {"-r"}, {"-w", "100"}}) {
      std::vector<std::string> args = mode;
      args.push_back(name);
      const Output file = run_gcstat(args, dir.path());
      ASSERT_EQ(file.status, 0) << name << file.err;
      args.back() = "-";
      const std::string bytes = testing_support::slurp(dir.path() + "/" + name);
      const Output piped = run_gcstat(args, dir.path(), &bytes);
      auto renamed = [&](const std::string& s) {
        std::string r;
        size_t from = 0;
        for (size_t at; (at = s.find(name, from)) != std::string::npos; from = at + name.size())
          r += s.substr(from, at - from) + "-";
        return r + s.substr(from);
      };
      EXPECT_EQ(piped.out, renamed(file.out)) << name;
      EXPECT_EQ(piped.err, renamed(file.err)) << name;
      EXPECT_EQ(piped.status, 0) << name;
    }
  }
}

// Every byte of the input comes out of the pipe once, in order, whatever
// number of them is held; a reader that stops early stops the feeding.
TEST(ReplayedInputs, EveryByteOnceWhateverIsHeld) {
  std::signal(SIGPIPE, SIG_IGN);  // the writer of a reader that stopped
  std::mt19937 rng(8);
  std::string bytes(300000, '\0');
  for (char& c : bytes) c = char(rng());
  for (const size_t held : {size_t(1), size_t(7), size_t(4096), bytes.size(), bytes.size() + 3}) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::thread writer([&] {
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t w =
            ::write(p[1], bytes.data() + at, std::min<size_t>(9000, bytes.size() - at));
        if (w <= 0) break;
        at += size_t(w);
      }
      ::close(p[1]);
    });
    {
      ReplayedInput in(p[0], held);
      EXPECT_EQ(in.head(), bytes.substr(0, held)) << held;
      std::string got;
      char buffer[5000];
      for (ssize_t r; (r = ::read(in.fd(), buffer, sizeof buffer)) > 0;)
        got.append(buffer, size_t(r));
      EXPECT_EQ(got, bytes) << held;
      EXPECT_FALSE(in.finish());
    }
    writer.join();
    ::close(p[0]);
  }
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::thread writer([&] {
    const std::string piece(65536, 'x');
    while (::write(p[1], piece.data(), piece.size()) > 0) {
    }
  });
  {
    ReplayedInput in(p[0], 10);
    char buffer[100];
    ASSERT_GT(::read(in.fd(), buffer, sizeof buffer), 0);
    EXPECT_FALSE(in.finish());  // the reader stopped: no failure of the input
  }
  ::close(p[0]);  // the writer's next write fails
  writer.join();
  ::close(p[1]);
}

// A compressed file cut short: the record rows written before the cut are the
// first rows of the whole file's, and the error names the file.
TEST(GcstatInputs, RowsBeforeACutStand) {
  TempDir dir;
  std::mt19937 rng(5);
  std::string text;
  for (int r = 0; r < 20000; ++r) {
    text += numbered(">r", r, "\n");
    for (int i = 0, n = 20 + int(rng() % 80); i < n; ++i) text += "ACGTN"[rng() % 5];
    text += "\n";
  }
  const std::string gz = testing_support::gzip(text);
  dir.write("whole.fa.gz", gz);
  dir.write("cut.fa.gz", gz.substr(0, gz.size() * 3 / 5));
  const Output whole = run_gcstat({"-r", "whole.fa.gz"}, dir.path());
  const Output cut = run_gcstat({"-r", "cut.fa.gz"}, dir.path());
  ASSERT_EQ(whole.status, 0);
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "vandu_gcstat: cut.fa.gz: truncated gzip data\n");
  auto rows = table(whole.out), cut_rows = table(cut.out);
  ASSERT_EQ(rows.size(), 20001u);
  ASSERT_GE(cut_rows.size(), 1u);
  EXPECT_LT(cut_rows.size(), rows.size());
  for (size_t i = 1; i < cut_rows.size(); ++i) {
    ASSERT_EQ(cut_rows[i][0], "cut.fa.gz");
    cut_rows[i][0] = "whole.fa.gz";
    ASSERT_EQ(cut_rows[i], rows[i]) << i;
  }
}

TEST(GcstatInputs, OutputFileHoldsTheTable) {
  TempDir dir;
  const std::string path = dir.path() + "/t.tsv";
  dir.write("t.tsv", "old content that must go\n");
  const Output o = run_gcstat({"-o", path, "gat.fa", "two_records.fa"}, data_path(""));
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(slurp(path), run_gcstat({"gat.fa", "two_records.fa"}, data_path("")).out);
}

}  // namespace

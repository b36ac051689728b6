// One input, one verdict: the same bytes give vandu_gcstat the same rows,
// messages and status whichever way they come in (a path, standard input
// from the file, a pipe, a FIFO, /dev/stdin, an archive's member), and a
// CRAM whose reference cannot be found says so.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gcstat/inputs/replayed_input.h"
#include "support.h"

namespace {

using testing_support::Output;
using testing_support::slurp;
using testing_support::TempDir;

// Runs `command` with sh in `cwd`, $B the built vandu_gcstat and no reference
// found anywhere but where a test says (REF_PATH and REF_CACHE an empty
// folder: nothing is asked of the network).
Output sh(const std::string& cwd, const std::string& command) {
  const std::string script = "cd '" + cwd + "' && export B='" + VANDU_GCSTAT_BIN + "' REF_PATH='" +
                             cwd + "/no_refs' REF_CACHE='" + cwd + "/no_refs' && { " + command +
                             "; } >.out 2>.err </dev/null";
  const int raw = std::system(script.c_str());
  Output o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = slurp(cwd + "/.out");
  o.err = slurp(cwd + "/.err");
  return o;
}

// `text` with the input's name `from` written as `to` where a row or a
// message names it: at a row's start and after "vandu_gcstat: ", as itself
// or as an archive's name before ":MEMBER".
std::string renamed(const std::string& text, const std::string& from, const std::string& to) {
  std::string r;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    const std::string lead = line.rfind("vandu_gcstat: ", 0) == 0 ? "vandu_gcstat: " : "";
    const std::string rest = line.substr(lead.size());
    if (rest.rfind(from, 0) == 0 && rest.size() > from.size() &&
        (rest[from.size()] == '\t' || rest[from.size()] == ':'))
      line = lead + to + rest.substr(from.size());
    r += line;
    at = end;
  }
  return r;
}

// The inputs: made once, with samtools, tar, zip, gzip, xz and zstd.
class WaysIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const TempDir& d = *dir_;
    d.write("reads.fq", testing_support::random_reads(300, 11, false));
    d.write("reads.fa", ">a\nGGCATTNACG\n>b\nACGTTTTT\nGG\n");
    d.write("not.txt", "not a sequence at all\n");
    d.write("ref.fa",
            ">chr1\nACGTACGTTTGGCCAAGGTTACGATCGATCGGGCTAGCTAGCATCGACTAGCTACGACTGACTAGC\n");
    d.write("mapped.sam",
            "@SQ\tSN:chr1\tLN:66\n"
            "r1\t0\tchr1\t5\t60\t10M\t*\t0\t0\tACGTTTGGCC\tIIIIIIIIII\n"
            "r2\t16\tchr1\t20\t60\t8M\t*\t0\t0\tTACGATCG\tIIIIIIII\n"
            "r3\t4\t*\t0\t0\t*\t*\t0\t0\tGGGGAT\tIIIIII\n");
    // Empty framing ahead of a compressed tar, more of it than any first
    // MiB: a zstd skippable frame of 1.3 MB; empty gzip members whose
    // headers carry long names.
    std::string skippable = testing_support::little_endian(0x184D2A50, 4) +
                            testing_support::little_endian(1300000, 4) + std::string(1300000, 's');
    d.write("skippable.bin", skippable);
    std::string empty_members;
    for (int i = 0; i < 6; ++i) {
      std::string name(250000, char('a' + i));
      empty_members += testing_support::gzip("", name.c_str());
    }
    d.write("empty_members.gz", empty_members);
    d.write("empty.zip", std::string("PK\5\6", 4) + std::string(18, '\0'));
    const std::string made =
        sh(d.path(),
           "mkdir no_refs refs && "
           "samtools import -0 reads.fq -O sam -o reads.sam && "
           "samtools import -0 reads.fq -O bam -o reads.bam && "
           "samtools import -0 reads.fq -O cram -o reads.cram && "
           "samtools view -O cram -T ref.fa -o mapped.cram mapped.sam && "
           "mv ref.fa refs/ && "
           "gzip -kn reads.fa && zstd -q reads.fq && gzip -kn reads.sam && "
           "tar cf t.tar reads.fa reads.fq && gzip -kn t.tar && xz -k t.tar && "
           "zip -q z.zip reads.fa reads.fq && "
           "tar cf alignments.tar reads.sam reads.bam reads.cram && "
           "tar cf mapped.tar mapped.cram && "
           "zip -q alignments.zip reads.sam.gz reads.bam && "
           "zstd -q -c t.tar | cat skippable.bin - > skippable.tar.zst && "
           "cat empty_members.gz t.tar.gz > empty_members.tar.gz && "
           "tar cf alignments.tar.gz.in reads.sam.gz reads.cram && "
           "gzip -nc alignments.tar.gz.in > alignments.tar.gz && "
           "rm skippable.bin empty_members.gz alignments.tar.gz.in")
            .err;
    ASSERT_EQ(made, "");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};
TempDir* WaysIn::dir_ = nullptr;

struct Format {
  const char* file;
  const char* args;    // before the input
  const char* shows;   // in the path run's standard output (or error, for a failure)
  int status;          // the path run's; -1: only that every way agrees
  bool member = true;  // read as an archive's member as by its path (no archive, no failure)
  // Read from a pipe as from its path; else the ways that stream it agree
  // with the run on a pipe.
  bool streams_as_file = true;
};

const Format kFormats[] = {
    {"reads.fa", "", "reads.fa\tFASTA\t2\t", 0},
    {"reads.fq", "", "reads.fq\tFASTQ\t300\t", 0},
    {"reads.fa.gz", "", "reads.fa.gz\tFASTA\t2\t", 0},
    {"reads.fq.zst", "", "reads.fq.zst\tFASTQ\t300\t", 0},
    {"reads.sam", "", "reads.sam\tSAM\t300\t", 0},
    {"reads.sam.gz", "", "reads.sam.gz\tSAM\t300\t", 0},
    {"reads.bam", "", "reads.bam\tBAM\t300\t", 0},
    {"reads.cram", "", "reads.cram\tCRAM\t300\t", 0},
    {"mapped.cram", "-R refs/ref.fa", "mapped.cram\tCRAM\t3\t", 0},
    {"t.tar", "", "t.tar:reads.fq\tFASTQ\t300\t", 0, false},
    {"t.tar.gz", "", "t.tar.gz:reads.fa\tFASTA\t2\t", 0, false},
    {"t.tar.xz", "", "t.tar.xz:reads.fq\tFASTQ\t300\t", 0, false},
    {"skippable.tar.zst", "", "skippable.tar.zst:reads.fq\tFASTQ\t300\t", 0, false},
    {"empty_members.tar.gz", "", "empty_members.tar.gz:reads.fa\tFASTA\t2\t", 0, false},
    {"z.zip", "", "z.zip:reads.fq\tFASTQ\t300\t", 0, false},
    // An archive of no members, from its central directory or its end record.
    {"empty.zip", "", "", 0, false},
    {"alignments.tar", "", "alignments.tar:reads.cram\tCRAM\t300\t", 0, false},
    {"alignments.tar.gz", "", "alignments.tar.gz:reads.sam.gz\tSAM\t300\t", 0, false},
    {"alignments.zip", "", "alignments.zip:reads.sam.gz\tSAM\t300\t", 0, false},
    {"mapped.tar", "-R refs/ref.fa", "mapped.tar:mapped.cram\tCRAM\t3\t", 0, false},
    {"not.txt", "", "vandu_gcstat: not.txt: not FASTA or FASTQ\n", 1, false},
};

// A way in: the shell words that give vandu_gcstat the file F, and the name
// its rows and messages then give it.
struct Way {
  const char* name;
  const char* command;  // F: the file; A: the options
  const char* shown;    // F: the file's name
  bool member;          // F is given as an archive's member
  bool streamed;        // F's bytes come through a pipe
};

const Way kWays[] = {
    {"standard_input_from_the_file", "$B A - < F", "-", false, false},
    {"no_file_standard_input", "$B A < F", "-", false, false},
    {"pipe", "cat F | $B A -", "-", false, true},
    {"fifo", "rm -f fifo && mkfifo fifo && { cat F > fifo & } && $B A fifo", "fifo", false, true},
    {"dev_stdin_from_the_file", "$B A /dev/stdin < F", "/dev/stdin", false, false},
    {"dev_stdin_pipe", "cat F | $B A /dev/stdin", "/dev/stdin", false, true},
    // A member held in memory (members are read on several threads), then
    // one read from the archive's pipe (one reader, -j 1).
    {"tar_member", "rm -f w.tar && tar cf w.tar F && $B A w.tar", "w.tar:F", true, false},
    {"tar_member_one_reader", "rm -f w.tar && tar cf w.tar F && $B A -j 1 w.tar", "w.tar:F", true,
     false},
    {"tar_gz_member_piped", "rm -f w.tar.gz && tar czf w.tar.gz F && cat w.tar.gz | $B A -j 1 -",
     "-:F", true, false},
    {"zip_member", "rm -f w.zip && zip -q w.zip F && $B A w.zip", "w.zip:F", true, false},
};

std::string substituted(std::string text, const std::string& file, const std::string& args) {
  std::string r;
  for (char c : text) {
    if (c == 'F')
      r += file;
    else if (c == 'A')
      r += args;
    else
      r += c;
  }
  return r;
}

// Every format by every way in: the rows, messages and status of the run on
// the path, but for the name (shown as the way gives it), in the files table
// and in the per-record table.
TEST_F(WaysIn, EveryFormatByEveryWayAsFromItsPath) {
  const std::string cwd = dir_->path();
  for (const Format& f : kFormats) {
    for (const char* mode : {"", "-r"}) {
      const std::string args = std::string(f.args) + (*mode ? " " : "") + mode;
      const Output path = sh(cwd, "$B " + args + " " + f.file);
      if (f.status >= 0) {
        EXPECT_EQ(path.status, f.status) << f.file << " " << mode << path.err;
        if (!*mode) {
          EXPECT_NE((path.out + path.err).find(f.shows), std::string::npos) << path.out;
        }
      }
      const Output piped = sh(cwd, "cat " + std::string(f.file) + " | $B " + args);
      for (const Way& w : kWays) {
        if (w.member && !f.member) continue;
        const bool like_path = !w.streamed || f.streams_as_file;
        const Output& like = like_path ? path : piped;
        const std::string like_name = like_path ? f.file : "-";
        const Output got = sh(cwd, substituted(w.command, f.file, args));
        const std::string shown = substituted(w.shown, f.file, "");
        const std::string why = std::string(f.file) + " " + w.name + " " + mode;
        EXPECT_EQ(renamed(got.out, shown, like_name), like.out) << why;
        EXPECT_EQ(renamed(got.err, shown, like_name), like.err) << why;
        EXPECT_EQ(got.status, like.status) << why;
      }
    }
  }
}

// Standard input from a file read partly already goes on from where it is,
// as a pipe of the rest would: the file's first line is not read again.
TEST_F(WaysIn, StandardInputGoesOnFromItsOffset) {
  const std::string cwd = dir_->path();
  // The first record read by the shell; the rest begins with a record.
  for (const auto& [file, lines] : {std::pair{"reads.fa", 2}, std::pair{"reads.fq", 4}}) {
    const std::string f = file;
    std::string skip;
    for (int i = 0; i < lines; ++i) skip += "read -r line && ";
    const Output rest = sh(cwd, "tail -n +" + std::to_string(lines + 1) + " " + f + " | $B -r -");
    const Output on = sh(cwd, "{ " + skip + "$B -r -; } < " + f);
    EXPECT_EQ(rest.status, 0) << f << rest.err;
    EXPECT_EQ(on.out, rest.out) << f;
    EXPECT_EQ(on.err, rest.err) << f;
    EXPECT_EQ(on.status, rest.status) << f;
  }
}

// A CRAM whose reads need a reference that is nowhere to be found fails in
// one line, however it comes in; with -R, or with the reference where
// REF_PATH says, its reads are counted.
TEST_F(WaysIn, CramWithoutItsReference) {
  const std::string cwd = dir_->path();
  const std::string no_reference = ": CRAM reference not found (set REF_PATH or give -R)\n";
  struct Case {
    const char* command;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"$B mapped.cram", "vandu_gcstat: mapped.cram" + no_reference, 1},
      {"cat mapped.cram | $B", "vandu_gcstat: -" + no_reference, 1},
      {"$B - < mapped.cram", "vandu_gcstat: -" + no_reference, 1},
      {"$B -R missing.fa mapped.cram", "vandu_gcstat: mapped.cram" + no_reference, 1},
      {"$B mapped.tar", "vandu_gcstat: mapped.tar:mapped.cram" + no_reference, 1},
      {"cat mapped.tar | $B -j 1", "vandu_gcstat: -:mapped.cram" + no_reference, 1},
      {"$B -R refs/ref.fa mapped.cram", "", 0},
      {"cat mapped.cram | $B --reference refs/ref.fa", "", 0},
      // The reference by its MD5 in a folder REF_PATH names.
      {"mkdir -p md5 && grep -v '>' refs/ref.fa | tr -d '\\n' > md5/s && "
       "mv md5/s md5/$(md5sum < md5/s | cut -c1-32) && "
       "REF_PATH=$PWD/md5/%s REF_CACHE=$(mktemp -d) $B mapped.cram",
       "", 0},
  };
  for (const Case& c : cases) {
    const Output o = sh(cwd, c.command);
    EXPECT_EQ(o.err, c.err) << c.command;
    EXPECT_EQ(o.status, c.status) << c.command;
    if (c.status == 0) {
      EXPECT_NE(o.out.find("\tCRAM\t3\t24\t"), std::string::npos) << o.out;
    }
  }
}

// Whatever number of bytes is held at first, reading on to the text of a
// compressed input keeps every byte it reads and gives them all again, once
// and in order, with the rest of the input; input that is not compressed
// gives no text.
TEST(ReplayedInputs, TextPastAnyHeadThenEveryByteOnce) {
  std::signal(SIGPIPE, SIG_IGN);
  std::mt19937 rng(3);
  std::string noise(200000, '\0');
  for (char& c : noise) c = char(rng());
  const std::string text = "@r\nACGT\n+\nIIII\n";
  // Skippable frames of noise, then a zstd frame made by the zstd command.
  TempDir dir;
  dir.write("t", text);
  ASSERT_EQ(sh(dir.path(), "zstd -q t").status, 0);
  std::string framed;
  for (int i = 0; i < 5; ++i)
    framed += testing_support::little_endian(0x184D2A5E, 4) +
              testing_support::little_endian(uint32_t(noise.size()), 4) + noise;
  framed += slurp(dir.path() + "/t.zst");
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {{framed, text}, {noise, ""}, {text, ""}};
  for (const Case& c : cases) {
    for (const size_t held : {size_t(10), size_t(4096), size_t(1) << 20}) {
      int p[2];
      ASSERT_EQ(::pipe(p), 0);
      std::thread writer([&] {
        for (size_t at = 0; at < c.bytes.size();) {
          const ssize_t w =
              ::write(p[1], c.bytes.data() + at, std::min<size_t>(7000, c.bytes.size() - at));
          if (w <= 0) break;
          at += size_t(w);
        }
        ::close(p[1]);
      });
      {
        gcstat::ReplayedInput in(p[0], held);
        char got_text[64];
        const size_t n = in.text_head(got_text, sizeof got_text);
        EXPECT_EQ(std::string(got_text, n), c.text) << held;
        EXPECT_LE(in.head().size(), held);
        std::string got;
        char buffer[5000];
        for (ssize_t r; (r = ::read(in.fd(), buffer, sizeof buffer)) > 0;)
          got.append(buffer, size_t(r));
        EXPECT_EQ(got.size(), c.bytes.size()) << held;
        EXPECT_TRUE(got == c.bytes) << held;
        EXPECT_FALSE(in.finish());
      }
      writer.join();
      ::close(p[0]);
    }
  }
}

}  // namespace

namespace {

// Looking for the text of a compressed input past 1.5 MiB of skippable
// frames reads on no further than the text's start and the reader's next
// piece, however long the text goes on.
TEST(ReplayedInputs, TextLookedForWithoutReadingThroughIt) {
  std::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  std::mt19937 rng(9);
  std::string text;
  for (int r = 0; text.size() < (size_t(16) << 20); ++r) {
    text += ">r" + std::to_string(r) + "\n";
    for (int i = 0; i < 80; ++i) text += "ACGT"[rng() % 4];
    text += '\n';
  }
  dir.write("t", text);
  ASSERT_EQ(sh(dir.path(), "zstd -q t").status, 0);
  const std::string frame = slurp(dir.path() + "/t.zst");
  const size_t framing = size_t(3) << 19;
  std::string bytes = testing_support::little_endian(0x184D2A50, 4) +
                      testing_support::little_endian(uint32_t(framing - 8), 4) +
                      std::string(framing - 8, 'x') + frame;
  ASSERT_GT(frame.size(), size_t(3) << 20);  // far more than is to be read
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::atomic<size_t> written{0};
  std::thread writer([&] {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t w = ::write(p[1], bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
      if (w <= 0) break;
      at += size_t(w);
      written = at;
    }
    ::close(p[1]);
  });
  {
    gcstat::ReplayedInput in(p[0]);
    char got[512];
    const size_t n = in.text_head(got, sizeof got);
    EXPECT_EQ(std::string(got, n), text.substr(0, sizeof got));
    EXPECT_LT(written.load(), framing + (size_t(3) << 19)) << written.load();
    in.finish();
  }
  ::close(p[0]);  // the writer stops, and closes its end
  writer.join();
}

}  // namespace

// Every kind of input gives what the plain file with the same text gives:
// gzip (one member, several members, BGZF, empty), standard input from a pipe
// (plain and compressed), a FIFO, /dev/stdin. Corrupt and truncated gzip data
// are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

using testing_support::bgzip;
using testing_support::gzip;
using testing_support::Output;
using testing_support::run_tool;
using testing_support::TempDir;
using testing_support::with_path;

namespace {

// Builds 1500 FASTQ records from a fixed seed, so each call returns the same text. Sequences run
// from 50 to 199 letters. Quality characters span '#' to 'J', which includes '+', '>' and '@', so
// a quality line can begin with a byte that looks like the start of another line kind.
std::string many_reads() {
  std::mt19937 rng(8);
  std::string s;
  for (int r = 0; r < 1500; ++r) {
    s += "@read" + std::to_string(r) + " lane 1\n";
    const int n = 50 + int(rng() % 150);
    for (int i = 0; i < n; ++i) s += "ACGTNacgt"[rng() % 9];
    s += "\n+\n";
    // When r is a multiple of 97 (0, 97, ... 1455, 16 records in all) the quality line is one
    // character longer than the sequence.
    for (int i = 0; i < n + (r % 97 == 0); ++i) s += char('#' + rng() % 40);  // a few drop
    s += "\n";
  }
  return s;
}

// The name serves twice: as the stem of the plain file and as the suffix of the generated test. It
// therefore has to be unique and hold only letters, digits and underscores, as googletest demands.
struct Text {
  const char* name;
  std::string text;
};

const std::vector<Text> kTexts = {
    {"fasta", ">a desc\nACGTN\nacg\n>b\nGGCC\n"},
    {"fastq_with_drops", "@r1\nACGT\n+\nIIIIII\n@r2\nAC\n+\nII\n"},
    {"empty", ""},
    {"first_line_no_header", "x\n>a\nAC\n"},
    {"many_reads", many_reads()},
};

// The reference run on the plain file, with its path replaced by {path}.
Output reference(const TempDir& dir, const Text& t) {
  const std::string path = dir.write(std::string(t.name) + ".plain", t.text);
  Output o = run_tool({"vandu_gccount", path}, dir.path());
  // The search restarts at the front after each replacement and still ends, because the inserted
  // {path} does not contain the path.
  for (size_t at; (at = o.err.find(path)) != std::string::npos;)
    o.err.replace(at, path.size(), "{path}");
  return o;
}

// The expected messages still hold {path}, so with_path gets the name this run was started with.
// EXPECT rather than ASSERT lets one bad kind report all its differences and the later kinds still
// run.
void expect_same(const Output& got, const Output& want, const std::string& path,
                 const std::string& kind) {
  EXPECT_EQ(got.out, want.out) << kind;
  EXPECT_EQ(got.err, with_path(want.err, path)) << kind;
  EXPECT_EQ(got.status, want.status) << kind;
}

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of Text. It
// keeps the whole text of a case out of the test listing and failure messages.
void PrintTo(const Text& t, std::ostream* os) { *os << t.name; }

class InputKinds : public ::testing::TestWithParam<Text> {};

TEST_P(InputKinds, GiveWhatThePlainFileGives) {
  const Text& t = GetParam();
  TempDir dir;
  const Output want = reference(dir, t);
  // A failed reference run would make the comparisons below meaningless, so the test stops here.
  ASSERT_EQ(want.status, 0);

  const std::string gz = dir.write("one.gz", gzip(t.text));
  expect_same(run_tool({"vandu_gccount", gz}, dir.path()), want, gz, "gzip");

  // A header naming the file, as the gzip command writes it.
  const std::string named = dir.write("named.gz", gzip(t.text, "sample_reads.fq"));
  expect_same(run_tool({"vandu_gccount", named}, dir.path()), want, named, "gzip, named");

  // The cuts ignore line ends, so a line or record may span two members, and the last piece takes
  // the remainder. The 8 bytes of "x\n>a\nAC\n" become "x\n", ">a" and "\nAC\n"; the empty text
  // becomes three empty members.
  const size_t third = t.text.size() / 3;
  const std::string members = gzip(t.text.substr(0, third), "part_one.fq") +
                              gzip(t.text.substr(third, third), "part_two.fq") +
                              gzip(t.text.substr(2 * third), "part_three.fq");
  const std::string multi = dir.write("multi.gz", members);
  expect_same(run_tool({"vandu_gccount", multi}, dir.path()), want, multi, "multi-member gzip");

  const std::string bgzf = bgzip(dir, t.text);
  // This holds for the empty text as well, since a gzip stream has a header and trailer even
  // without content.
  ASSERT_FALSE(bgzf.empty()) << "bgzip is missing";
  const std::string bgz = dir.write("blocked.bgz", bgzf);
  expect_same(run_tool({"vandu_gccount", bgz}, dir.path()), want, bgz, "BGZF");

  expect_same(run_tool({"vandu_gccount", "-"}, dir.path(), &t.text), want, "-", "stdin plain");
  const std::string compressed = gzip(t.text);
  expect_same(run_tool({"vandu_gccount", "-"}, dir.path(), &compressed), want, "-", "stdin gzip");
  // Messages must name the input as it was given, here "/dev/stdin" and not "-".
  expect_same(run_tool({"vandu_gccount", "/dev/stdin"}, dir.path(), &compressed), want,
              "/dev/stdin", "/dev/stdin gzip");

  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer needs its own thread: opening a FIFO for writing blocks until a reader opens it,
  // and that reader is the tool started below.
  std::thread writer([&] {
    std::FILE* f = std::fopen(fifo.c_str(), "wb");  // waits for the tool to open it
    std::fwrite(t.text.data(), 1, t.text.size(), f);
    std::fclose(f);
  });
  const Output from_fifo = run_tool({"vandu_gccount", fifo}, dir.path());
  writer.join();
  expect_same(from_fifo, want, fifo, "FIFO");
}

INSTANTIATE_TEST_SUITE_P(Texts, InputKinds, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadGzip, IsRefusedWithoutAReport) {
  const std::string good = gzip(many_reads());
  std::string flipped = good;
  // The middle byte lies in the compressed data, far from both the header and the trailer.
  flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55);
  std::string bad_crc = good;
  // The 8-byte trailer is the CRC32 followed by the length, 4 bytes each. Offset size - 6 is thus
  // the third CRC byte, and the data before it still inflates.
  bad_crc[bad_crc.size() - 6] = char(bad_crc[bad_crc.size() - 6] ^ 1);  // CRC32 of the trailer
  struct Case {
    const char* name;
    std::string bytes;
    std::string out;
  };
  // Other bytes after a complete member count as corrupt, while input that ends early counts as
  // truncated. Cutting exactly 8 bytes leaves the compressed data whole and only the trailer
  // absent, which must still be refused.
  const std::vector<Case> cases = {
      {"flipped byte", flipped, "error: corrupt gzip data\n"},
      {"wrong checksum", bad_crc, "error: corrupt gzip data\n"},
      {"trailing garbage", good + "garbage", "error: corrupt gzip data\n"},
      {"cut in the middle", good.substr(0, good.size() / 2), "error: truncated gzip data\n"},
      {"trailer cut", good.substr(0, good.size() - 8), "error: truncated gzip data\n"},
      {"magic only", "\x1f\x8b", "error: truncated gzip data\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write("bad.gz", c.bytes);
    const Output o = run_tool({"vandu_gccount", path}, dir.path());
    // Standard output is compared as a whole, so a partial report ahead of the error line fails
    // the test too.
    EXPECT_EQ(o.out, c.out) << c.name;
    // The streaming run may have warned about records before the fault.
    for (size_t at = 0; at < o.err.size(); at = o.err.find('\n', at) + 1)
      EXPECT_EQ(o.err.compare(at, 9, "Warning: "), 0) << c.name << ": " << o.err.substr(at, 80);
    EXPECT_EQ(o.status, 1) << c.name;
    const Output piped = run_tool({"vandu_gccount", "-"}, dir.path(), &c.bytes);
    EXPECT_EQ(piped.out, c.out) << c.name << " (stdin)";
    EXPECT_EQ(piped.status, 1) << c.name << " (stdin)";
  }
}

}  // namespace

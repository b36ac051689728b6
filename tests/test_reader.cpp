// The reader stage by stage: the load, the layout walk with its messages, the
// in-place decoding and case folding. Files are written to a temporary folder;
// buffers are sized exactly as the GC run sizes them (file size + 1) and record
// arrays exactly as the layout count says, so a read one byte too far is caught
// under AddressSanitizer.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "reader/stages.h"
#include "support.h"

using testing_support::capture;
using testing_support::TempDir;
using testing_support::with_path;

namespace {

// A test name from a case label: its words joined by '_', with the record
// markers spelled out ("@ line among ..." gives at_line_among_...), since gtest
// allows only letters, digits and '_' in names.
std::string test_name(const char* label) {
  // Names must stay distinct within one table, since gtest refuses duplicate parameter names: two
  // labels that differ only in punctuation would collide.
  std::string name;
  bool gap = false;  // a '_' is due before the next letter or digit
  // Runs of blanks and punctuation collapse into one '_', and a run at the start or end adds none,
  // so "beginning with @ is not" gives beginning_with_at_is_not.
  for (const char* p = label; *p; ++p) {
    const char* spelled = *p == '@' ? "at" : *p == '>' ? "gt" : nullptr;
    if (spelled) {
      // The '_' goes in whether or not a gap is pending, so a marker is set apart even when it
      // touches a word. The gap left pending afterwards does the same on its other side.
      if (!name.empty()) name += '_';
      name += spelled;
      gap = true;
    } else if (std::isalnum(static_cast<unsigned char>(*p))) {
      if (gap && !name.empty()) name += '_';
      name += *p;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

// One text and what extractFastq makes of it. The count is the number of record slots the caller
// would allocate, not a promise that as many records decode.
struct ExtractCase {
  const char* label;
  std::string text;
  int count;
  std::string out;  // standard output
  std::string err;  // standard error; {path} stands for the file's path
};

// The byte is appended as a char, so a zero byte stays inside the message. The empty file needs
// this: its first byte in the buffer is the terminating zero, and a C string would end there.
std::string bad_first_byte(char c) {
  return std::string("Corrupt input file {path} *dp=>") + c + "< [1].\n";
}

// Faults [2] and [3] need a newline as the last byte: "@\n" reports [2], while a lone "@" counts 1
// in silence. The line after a header is sequence whatever it starts with, so in
// ">a\n>b\nAC\n>c\nGT\n" only >a and >c count.
const std::vector<ExtractCase> kExtractCases = {
    {"empty file", "", 0, "error: no data in file\nerror: no segments found\n",
     bad_first_byte('\0')},
    {"one newline", "\n", 0, "Corrupt input file [2].\nerror: no segments found\n",
     bad_first_byte('\n')},
    {"marker without newline", "@", 1, "", ""},
    {"marker line is the last line", "@\n", 1, "Corrupt input file [2].\n", ""},
    {"every marker of a header line counts", ">a>b@c\nAC\n", 3, "", ""},
    {"first line is no header", "x\n>a\nAC\n", 0, "error: no segments found\n",
     bad_first_byte('x')},
    {"header after header is walked as sequence", ">a\n>b\nAC\n>c\nGT\n", 2, "", ""},
    {"plus line is the last line", "@a\nAC\n+\n", 1, "Corrupt input file [3].\n", ""},
    {"plus line without newline", "@a\nAC\n+", 1, "", ""},
    {"quality line beginning with @ is not counted", "@a\nAC\n+\n@I\n@b\nGG\n+\nII\n", 2, "", ""},
    {"second quality line changes nothing", "@a\nAC\n+\nII\nII\n@b\nGG\n+\nII\n", 2, "", ""},
    {"@ line among FASTA bases is a header", ">a\nAC\n@x\nGG\n>b\nTT\n", 3, "", ""},
    {"FASTA multi-line", ">a d\nACGT\nAC\n\n>b\nTT\n", 2, "", ""},
    {"plus line right after a header is sequence", "@a\n+\n@b\nAC\n", 2, "", ""},
    {"header ending at the last byte", "@a\nAC\n>b", 2, "", ""},
};

class ExtractTable : public ::testing::TestWithParam<ExtractCase> {};

// Checks the return value, both output streams and the buffer, because the decoding stage depends
// on the count while users see the messages.
TEST_P(ExtractTable, CountsAndMessagesMatch) {
  const ExtractCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.write("in.txt", c.text);
  // The extra byte holds the terminating zero. The heap block has exactly this size, with no slack
  // to hide an overrun.
  const int64_t length = int64_t(c.text.size()) + 1;
  std::unique_ptr<char[]> buffer(new char[size_t(length)]);
  std::memset(buffer.get(), 'Z', size_t(length));  // the load must zero what it does not fill
  int count = -1;
  const auto o = capture([&] { count = extractFastq(path.c_str(), buffer.get(), length); });
  EXPECT_EQ(count, c.count);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, with_path(c.err, path));
  // The walk must leave the loaded text as it was. The comparison takes an explicit size, so it
  // does not stop at a zero byte.
  EXPECT_EQ(std::string(buffer.get(), c.text.size()), c.text);
  EXPECT_EQ(buffer[c.text.size()], '\0');
}

// The label becomes the test's suffix, so a failing case can be found and run by name.
INSTANTIATE_TEST_SUITE_P(Texts, ExtractTable, ::testing::ValuesIn(kExtractCases),
                         [](const auto& info) { return test_name(info.param.label); });

// A missing file gives one message and stops there: unlike the empty file, it adds neither "no
// segments found" nor a complaint about the first byte.
TEST(Extract, MissingFileSaysNotFoundAndCountsNothing) {
  char buffer[8];
  int count = -1;
  const auto o = capture([&] { count = extractFastq("/nonexistent/x.fa", buffer, sizeof buffer); });
  EXPECT_EQ(count, 0);
  EXPECT_EQ(o.out, "error: file not found\n");
  EXPECT_EQ(o.err, "");
}

// A directory exists but is not a regular file. It gives the same standard output as an empty
// file, and the buffer must still begin with a zero so that it reads as empty text.
TEST(Extract, NonRegularFileIsReadAsEmpty) {
  TempDir dir;
  char buffer[4] = {'x', 'x', 'x', 'x'};
  int count = -1;
  const auto o = capture([&] { count = extractFastq(dir.path().c_str(), buffer, sizeof buffer); });
  EXPECT_EQ(count, 0);
  EXPECT_EQ(o.out, "error: no data in file\nerror: no segments found\n");
  EXPECT_EQ(buffer[0], '\0');
}

TEST(Extract, FileLargerThanTheBufferIsLoadedOnlyAsFarAsItFits) {
  // The file grew after the caller sized the buffer: nothing is written past it.
  TempDir dir;
  // The file has 12 bytes and the buffer 7, so 6 bytes of text and the terminating zero fit. The
  // cut falls just before >b, which leaves one header to count.
  const std::string path = dir.write("in.fa", ">a\nAC\n>b\nGT\n");
  std::unique_ptr<char[]> buffer(new char[7]);
  int count = -1;
  capture([&] { count = extractFastq(path.c_str(), buffer.get(), 7); });
  EXPECT_EQ(std::string(buffer.get(), 7), std::string(">a\nAC\n\0", 7));
  EXPECT_EQ(count, 1);
}

// ------------------------------------------------------------------ decoding

struct Rec {
  std::string name;
  std::optional<std::string> comment;  // nullopt: null comment
  std::string bases;
  std::optional<std::vector<int>> quals;  // nullopt: null quals; else the values read
  // 1 for a record opened by '>', 0 for one opened by '@'. It stays 0 when the quality values are
  // missing, so null quals alone do not mark FASTA.
  int is_fasta;
};

// One text and the records decoded from it, in order. There may be fewer records than slots, since
// entries can be skipped. The total sums the bases of the kept records only: ACGTacgt and NN give
// 10, and a case whose records are all dropped gives 0.
struct DecodeCase {
  const char* label;
  std::string text;
  std::vector<Rec> records;
  int64_t total;
  std::string out;
  std::string err;
};

// The name field is exactly 20 characters wide: "r1" is followed by 18 blanks, and a longer name
// is cut. The expected text must repeat that padding, as the messages are compared byte for byte.
std::string warning(const char* name, int bases, int quals) {
  char line[200];
  std::snprintf(line, sizeof line, "Warning: %-20.20s has %d bases and %d quals, skipping entry\n",
                name, bases, quals);
  return line;
}

using Q = std::vector<int>;
// Stands for a null pointer, which differs from an empty value: "@r1 \n" has an empty comment but
// "@r1\n" a null one, and Q{} expects a quals pointer that is not null, with no values to compare.
const auto kNull = std::nullopt;

// Laid out by hand: the formatter would give each field of a case its own line.
// clang-format off
const std::vector<DecodeCase> kDecodeCases = {
    {"FASTA with comment, two lines and no comment",
     ">s1 desc here\nACGT\nacgt\n>s2\nNN\n",
     {{"s1", "desc here", "ACGTacgt", kNull, 1}, {"s2", kNull, "NN", kNull, 1}}, 10, "", ""},
    {"tab ends the name, blanks stay in the comment", "@r1\tt1 t2\nACGT\n+\nIIII\n",
     {{"r1", "t1 t2", "ACGT", Q{40, 40, 40, 40}, 0}}, 4, "", ""},
    {"blank then newline gives an empty comment", "@r1 \nAC\n+\nII\n",
     {{"r1", "", "AC", Q{40, 40}, 0}}, 2, "", ""},
    {"long quality line drops both records", "@r1\nACGT\n+\nIIIIII\n@r2\nAC\n+\nII\n", {}, 0, "",
     warning("r1", 4, 4) + warning("r2", 2, 2)},
    {"short quality line is accepted", "@r1\nACGT\n+\nII\n@r2\nAC\n+\nII\n",
     {{"r1", kNull, "ACGT", Q{40, 40}, 0}, {"r2", kNull, "AC", Q{40, 40}, 0}}, 6, "", ""},
    {"extra marker in a header leaves a slot that r2 cannot fill",
     "@r1 x@y\nACGT\n+\nIIII\n@r2\nAC\n+\nII\n", {{"r1", "x@y", "ACGT", Q{40, 40, 40, 40}, 0}}, 4,
     "", warning("r2", 2, 2)},
    {"full array ends decoding", ">a\n>b\nAC\n>c\nGT\n",
     {{"a", kNull, "", kNull, 1}, {"b", kNull, "AC", kNull, 1}}, 2, "", ""},
    {"first line no header", "x\n>a\nAC\n", {}, 0,
     "Corrupt input file [5].\nno segments found\n", ""},
    {"FASTQ record ending at a > line is dropped", "@r1\nAC\n+\nII\n@r2\nAC\n>x\nGG\n",
     {{"r1", kNull, "AC", Q{40, 40}, 0}}, 2, "", warning("r2", 2, 0) + warning("x", 2, 0)},
    {"FASTQ record without quality line in the last slot has null quals",
     "@r1\nAC\n+\nII\n@r2\nACG\n",
     {{"r1", kNull, "AC", Q{40, 40}, 0}, {"r2", kNull, "ACG", kNull, 0}}, 5, "", ""},
    {"@ line inside FASTA bases", ">a\nAC\n@x\nGG\n>b\nTT\n",
     {{"a", kNull, "AC@xGG", kNull, 1}, {"b", kNull, "TT", kNull, 1}}, 8, "", ""},
    {"plus line ends FASTA bases", ">a\nAC\n+junk\nGG\n>b\nTT\n",
     {{"a", kNull, "AC", kNull, 1}, {"b", kNull, "TT", kNull, 1}}, 4, "", ""},
    {"blank within 20 bytes makes a numeric line with no value",
     "@r1\nACGTACGTAC\n+\nIIIIIIIIII\n@r2 x:y\nAC\n+\nII\n",
     {{"r1", kNull, "ACGTACGTAC", Q{}, 0}, {"r2", "x:y", "AC", Q{40, 40}, 0}}, 12, "", ""},
    {"numbers keep two digits", "@r1\nACG\n+\n100 007 123 5\n@r2\nAC\n+\nII\n", {}, 0, "",
     warning("r1", 3, 3) + warning("r2", 2, 2)},
    {"numeric line with one trailing blank", "@r1\nACG\n+\n40 40 40 \n@r2\nAC\n+\nII\n",
     {{"r1", kNull, "ACG", Q{40, 40, 40}, 0}, {"r2", kNull, "AC", Q{40, 40}, 0}}, 5, "", ""},
    {"numeric line with two trailing blanks", "@r1\nACG\n+\n40 40 40  \n@r2\nAC\n+\nII\n", {}, 0,
     "", warning("r1", 3, 3) + warning("r2", 2, 2)},
    {"empty quality line", "@r1\nAC\n+\n\n@r2\nGG\n+\nII\n",
     {{"r1", kNull, "AC", Q{}, 0}, {"r2", kNull, "GG", Q{40, 40}, 0}}, 4, "", ""},
    {"no final newline", "@r1\nACGT\n+\nIIII\n@r2\nAC\n+\nII",
     {{"r1", kNull, "ACGT", Q{40, 40, 40, 40}, 0}, {"r2", kNull, "AC", Q{40, 40}, 0}}, 6, "", ""},
    {"CR LF bytes are ordinary bytes", "@r1\r\nAC\r\n+\r\nII\r\n",
     {{"r1\r", kNull, "AC\r", Q{40, 40, -20}, 0}}, 3, "", ""},
    {"CR LF in FASTA", ">s1 d\r\nAC\r\nGT\r\n", {{"s1", "d\r", "AC\rGT\r", kNull, 1}}, 6, "", ""},
    {"quality values below 33 are negative", "@r\nACG\n+\n!\"\x1f\n",
     {{"r", kNull, "ACG", Q{0, 1, -2}, 0}}, 3, "", ""},
    {"quality area that would run past the buffer is not handed out", "@r\nACGTACGT\n+\n",
     {{"r", kNull, "ACGTACGT", kNull, 0}}, 8, "Corrupt input file [7].\n", ""},
    {"short quality line near the end keeps its pointer when the buffer holds it",
     "@r\nACGTACGT\n+\nII\n", {{"r", kNull, "ACGTACGT", Q{40, 40}, 0}}, 8, "", ""},
    {"header at the end of the text has no bases", ">a\nAC\n>b c",
     {{"a", kNull, "AC", kNull, 1}, {"b", "c", "", kNull, 1}}, 2, "", ""},
    {"plus line cut by the end has no quality values", "@a\nAC\n+xx",
     {{"a", kNull, "AC", kNull, 0}}, 2, "", ""},
    {"empty file", "", {}, 0,
     "error decodeFastq: no data in file\nCorrupt input file [5].\nno segments found\n", ""},
};
// clang-format on

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

// Runs the two stages in the order a caller must: extractFastq gives the slot count, the array is
// allocated from it, and decodeFastq then fills the same buffer and the array. Output of the first
// stage is dropped here because ExtractTable covers it.
TEST_P(DecodeTable, RecordsCountsAndMessagesMatch) {
  const DecodeCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.write("in.txt", c.text);
  const int64_t length = int64_t(c.text.size()) + 1;
  std::unique_ptr<char[]> buffer(new char[size_t(length)]);
  int slots = 0;
  capture([&] { slots = extractFastq(path.c_str(), buffer.get(), length); });
  // The parentheses value-initialise the records. The checks on aux_word and aux_text below rely
  // on this, since they expect the decoder to leave both fields alone.
  std::unique_ptr<SeqRecord[]> records(new SeqRecord[size_t(slots)]());
  // Starting at -1 shows that the decoder sets both results itself, also when it finds no records.
  int n = -1;
  int64_t total = -1;
  SeqRecord* result = nullptr;
  const auto o = capture(
      [&] { result = decodeFastq(path.c_str(), &n, &total, buffer.get(), length, records.get()); });
  EXPECT_EQ(result, records.get());
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(total, c.total);
  // This must stop the test on a mismatch, because the loop below indexes both arrays up to n.
  ASSERT_EQ(n, int(c.records.size()));
  for (int i = 0; i < n; ++i) {
    const SeqRecord& r = records[size_t(i)];
    const Rec& want = c.records[size_t(i)];
    SCOPED_TRACE("record " + std::to_string(i));
    // The name and comment are read as C strings, so each needs its own terminating zero in the
    // buffer.
    EXPECT_EQ(std::string(r.name), want.name);
    if (want.comment) {
      ASSERT_NE(r.comment, nullptr);
      EXPECT_EQ(std::string(r.comment), *want.comment);
    } else {
      EXPECT_EQ(r.comment, nullptr);
    }
    // Bases carry no terminating zero; the quality values may follow them directly. Only the
    // length says where they end.
    EXPECT_EQ(std::string(r.bases, size_t(r.length)), want.bases);
    EXPECT_EQ(r.is_fasta, want.is_fasta);
    EXPECT_EQ(r.aux_word, 0);
    EXPECT_EQ(r.aux_text, nullptr);
    if (want.quals) {
      ASSERT_NE(r.quals, nullptr);
      // A quality line may be shorter than the bases, as with ACGT and II. Only the values the
      // case lists are compared; those after them are unspecified.
      ASSERT_LE(want.quals->size(), size_t(r.length));
      // Values are the byte minus 33 and are signed: 'I' (73) gives 40, and a carriage return (13)
      // gives -20.
      for (size_t q = 0; q < want.quals->size(); ++q) EXPECT_EQ(int(r.quals[q]), (*want.quals)[q]);
      // A consumer reads `length` values: they must all lie in the buffer.
      EXPECT_LE(reinterpret_cast<char*>(r.quals) + r.length, buffer.get() + length);
    } else {
      EXPECT_EQ(r.quals, nullptr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, DecodeTable, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return test_name(info.param.label); });

TEST(Decode, NeverFillsMoreSlotsThanTheCallerHas) {
  // The file changed between the count and the decoding: the recount is larger
  // than the array, and the array's size wins.
  TempDir dir;
  const std::string path = dir.write("in.fa", ">a\nAC\n>b\nGG\n>c\nTT\n");
  std::unique_ptr<char[]> buffer(new char[19]);
  std::unique_ptr<SeqRecord[]> records(new SeqRecord[1]());
  int n = -1;
  int64_t total = -1;
  // The last argument is the capacity of the array. With three headers in the file and room for
  // one, decoding ends after >a, and the total is its 2 bases rather than all 6.
  capture([&] { decodeFastq(path.c_str(), &n, &total, buffer.get(), 19, records.get(), 1); });
  EXPECT_EQ(n, 1);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(std::string(records[0].name), "a");
}

// Both results must become 0, not keep their -1, so a caller can loop over n after a failed load.
TEST(Decode, MissingFileDecodesNothing) {
  char buffer[4];
  SeqRecord record{};
  int n = -1;
  int64_t total = -1;
  const auto o = capture([&] { decodeFastq("/nonexistent/x", &n, &total, buffer, 4, &record); });
  EXPECT_EQ(o.out, "error: file not found\n");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(total, 0);
}

// Covers the exact byte layout that the field checks in DecodeTable do not see: no gaps between
// fields or records, and sequence lines joined without their newline.
TEST(Decode, DecodedTextIsPackedRecordAfterRecord) {
  TempDir dir;
  const std::string text = "@r1 c\nAC\nGT\n+\nIIII\n@r2\nAA\n+\n#$\n";
  const std::string path = dir.write("in.fq", text);
  std::vector<char> buffer(text.size() + 1);
  std::vector<SeqRecord> records(2);
  int n = 0;
  int64_t total = 0;
  capture([&] {
    decodeFastq(path.c_str(), &n, &total, buffer.data(), int64_t(buffer.size()), records.data());
  });
  // The explicit lengths keep the zeros inside the literals. r2 has no comment and so takes no
  // byte for one. \x28 is 40, from 'I', and '#' and '$' give 2 and 3. These 20 bytes are compared;
  // what lies after them in the buffer is left open.
  const std::string packed =
      std::string("r1\0c\0ACGT", 9) + "\x28\x28\x28\x28" + std::string("r2\0AA", 5) + "\x02\x03";
  EXPECT_EQ(std::string(buffer.data(), packed.size()), packed);
}

TEST(Decode, RecordsAreUntouchedBeyondTheirFields) {
  // aux_word and aux_text belong to the caller.
  TempDir dir;
  const std::string path = dir.write("in.fa", ">a\nAC\n");
  std::vector<char> buffer(7);
  char aux[] = "keep";
  SeqRecord record{};
  // Values other than zero show that the decoder does not clear these fields, which the table test
  // cannot tell because its records start out zeroed.
  record.aux_word = 42;
  record.aux_text = aux;
  int n = 0;
  int64_t total = 0;
  capture([&] { decodeFastq(path.c_str(), &n, &total, buffer.data(), 7, &record); });
  EXPECT_EQ(record.aux_word, 42);
  EXPECT_EQ(record.aux_text, aux);
}

// The records point straight into the strings, so a fold that goes past a record's length or past
// the record count shows up in a neighbouring string. Bytes such as '-' and '*' must come through
// unchanged.
TEST(Fold, UpperAndLowerChangeOnlyTheBasesOfTheGivenRecords) {
  std::string a = "acgtNn-*", b = "ACGTnN", c = "acgt";
  SeqRecord records[3] = {};
  records[0].bases = a.data();
  records[0].length = int32_t(a.size());
  records[1].bases = b.data();
  records[1].length = int32_t(b.size());
  records[2].bases = c.data();
  records[2].length = 0;
  fastaUC(records, 1);
  EXPECT_EQ(a, "ACGTNN-*");
  EXPECT_EQ(b, "ACGTnN");
  // The second of these records has length 0, so c stays as it is although its record is within
  // the count.
  fastaLC(records + 1, 2);
  EXPECT_EQ(b, "acgtnn");
  EXPECT_EQ(c, "acgt");
  fastaUC(records, 0);
  fastaUC(records, -1);
  EXPECT_EQ(a, "ACGTNN-*");
}

// ------------------------------------------------------------- walk stage

TEST(Walk, StateChangesOnlyAtNewlines) {
  // Calls walk_layout directly, without a file or messages. The longer texts put long lines
  // between the state changes, and some end without a newline, which is no fault.
  struct Case {
    std::string text;
    int64_t count;
    fastx::LayoutFault fault;
  };
  const std::vector<Case> cases = {
      {"@a\nAC\n+\nII\n", 1, fastx::LayoutFault::none},
      {"@a\nAC\n+\n", 1, fastx::LayoutFault::plus_end},
      {">a\n", 1, fastx::LayoutFault::header_end},
      {"no header @ > here\nAC\n", 2, fastx::LayoutFault::none},
      {std::string(">a\n") + std::string(1000, 'A') + "\n>b\n" + std::string(1000, 'C'), 2,
       fastx::LayoutFault::none},
      {std::string("@a\n") + std::string(100, 'A') + "\n+\n" + std::string(100, 'I') + "\n>b\nC", 2,
       fastx::LayoutFault::none},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // The zero byte mirrors the loaded buffer. The size passed to the walk leaves it out.
    text.push_back('\0');
    const fastx::LayoutWalk w = fastx::walk_layout(text.data(), int64_t(c.text.size()));
    EXPECT_EQ(w.count, c.count) << c.text;
    EXPECT_EQ(w.fault, c.fault) << c.text;
  }
}

// The layout table read literally, one byte at a time.
fastx::LayoutWalk reference_walk(const std::string& text) {
  fastx::LayoutWalk w;
  // 0 is a header line, 1 sequence, 2 a plus line and 3 quality. The text starts in state 0
  // whatever its first byte is, so "no header @ > here" counts 2.
  int state = 0;
  const size_t size = text.size();
  for (size_t p = 0; p < size; ++p) {
    const char c = text[p];
    if (c != '\n') {
      // Markers count anywhere in a header line but in no other state, so ">a>b@c" adds 3 while an
      // '@' among bases or quality values adds none.
      if (state == 0 && (c == '@' || c == '>')) ++w.count;
      continue;
    }
    const bool last = p + 1 == size;
    const char next = last ? '\0' : text[p + 1];
    const bool marker = next == '@' || next == '>';
    if (state == 0) {
      if (last) {
        w.fault = fastx::LayoutFault::header_end;
        break;
      }
      // The next byte is deliberately not looked at: the line after a header is sequence even if
      // it starts with '@', '>' or '+'. In "@a\n+\n@b\nAC\n" the '+' line is therefore sequence,
      // and the count is 2.
      state = 1;
    } else if (state == 1) {
      if (last) break;
      // The only place where '+' matters, and it does so after a '>' header too. Any other byte
      // continues the sequence.
      state = marker ? 0 : next == '+' ? 2 : 1;
    } else if (state == 2) {
      if (last) {
        w.fault = fastx::LayoutFault::plus_end;
        break;
      }
      state = 3;
    } else {
      if (last) break;
      // Once one quality line has passed, a marker at a line start opens a new header. Further
      // lines, also those starting with '+', stay quality.
      state = marker ? 0 : 3;
    }
  }
  return w;
}

TEST(Walk, AgreesWithTheTableReadByteByByteOnRandomTexts) {
  // Line lengths from 0 to a few hundred bytes and texts past several 4 KiB
  // batches, so every hand-over between masks, line-start search and tail runs.
  std::mt19937 rng(3);
  const char* line_starts = "@>+AI\n";
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // Every tenth round may reach nearly 20000 bytes, the others stay below 700. A target of 0
    // gives an empty text, which both walks must handle.
    const size_t target = rng() % (round % 10 == 0 ? 20000 : 700);
    // At least 1, since it is the divisor for the line length below; line lengths then run from 0
    // to max_line - 1.
    const size_t max_line = 1 + rng() % (round % 3 == 0 ? 400 : 40);
    while (text.size() < target) {
      text += line_starts[rng() % 6];
      const size_t len = rng() % max_line;
      // Three times in four the byte is one of ACGT; otherwise it comes from all nine, which
      // scatters markers and '+' inside lines where they must not change the state.
      for (size_t i = 0; i < len; ++i) text += "ACGT@>+ x"[rng() % (rng() % 4 == 0 ? 9 : 4)];
      // About one line in fifty gets no newline and runs on into the next, so a line-start byte
      // lands mid-line. The text can also end without a newline this way.
      if (rng() % 50) text += '\n';
    }
    std::string buffer = text;
    buffer.push_back('\0');
    const fastx::LayoutWalk got = fastx::walk_layout(buffer.data(), int64_t(text.size()));
    const fastx::LayoutWalk want = reference_walk(text);
    // The generator has a fixed seed, so the round number is enough to rebuild a failing text.
    ASSERT_EQ(got.count, want.count) << "round " << round;
    ASSERT_EQ(got.fault, want.fault) << "round " << round;
  }
}

}  // namespace

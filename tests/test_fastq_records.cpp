// FASTQ read as it is written (GcScanOptions::strict_fastq): the faults and
// their messages, and the records, windows and totals held against a reading
// of the whole text, however the text is cut into blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fastq_reference.h"
#include "stream/gc_scan.h"
#include "support.h"

namespace fastq_reference {

// Holds the strict FASTQ scan to fastq_reference::read, a separate reading of the same whole text.
// The hand-written cases and the seeded random texts both end in expect_like_reference, which
// repeats each scan over several window shapes, block cuts and thread counts. Each scan goes
// through scanned(), whose callbacks copy what they are given into vectors that are then compared.
// The printers stand in the namespace of their types because GoogleTest finds them by
// argument-dependent lookup when a comparison fails.
void PrintTo(const Record& r, std::ostream* os) {
  *os << r.name << " " << r.length << " " << r.gc << " " << r.at;
}
void PrintTo(const Window& w, std::ostream* os) {
  *os << w.name << " [" << w.start << "," << w.end << ") " << w.gc << " " << w.at;
}

}  // namespace fastq_reference

namespace {

using fastq_reference::Reading;
using fastq_reference::Record;
using fastq_reference::Window;

struct Scanned {
  fastx::GcFile file;
  std::vector<Record> records;
  std::vector<Window> windows;
};

// The callbacks hold a reference to the local result, so they must not be called after this
// function returns. Names are copied into strings because the window callback gets only a view.
Scanned scanned(const std::string& text, int64_t window, int64_t step,
                const std::vector<size_t>& blocks, int threads) {
  Scanned s;
  fastx::GcScanOptions options;
  options.strict_fastq = true;
  options.window = window;
  options.step = step;
  options.threads = threads;
  options.on_record = [&](const fastx::GcRecord& r) {
    s.records.push_back(Record{std::string(r.name), r.length, r.gc, r.at});
  };
  if (window > 0)
    options.on_window = [&](std::string_view name, const fastx::GcWindow& w) {
      s.windows.push_back(Window{std::string(name), w.start, w.end, w.gc, w.at});
    };
  s.file = testing_support::scan_text(text, options, blocks);
  return s;
}

void expect_like_reference(const std::string& text, const std::string& where) {
  struct Shape {
    int64_t window, step;
  };
  // No windows, overlapping windows, and windows laid end to end. With 3/2, a record of 8 bases
  // has [0,3) [2,5) [4,7) [6,8), the last cut at the record's end. With the 5 block lists and 2
  // thread counts this makes 30 scans of each text.
  for (const Shape shape : {Shape{0, 0}, Shape{3, 2}, Shape{4, 4}}) {
    const Reading want = fastq_reference::read(text, shape.window, shape.step);
    int64_t gc = 0, at = 0;
    for (const Record& r : want.records) gc += r.gc, at += r.at;
    for (const std::vector<size_t>& blocks :
         {std::vector<size_t>{}, {1}, {2, 3}, {7, 64}, {100, 1, 5}})
      for (int threads : {1, 2}) {
        const Scanned got = scanned(text, shape.window, shape.step, blocks, threads);
        // Names the combination that failed; an empty block list shows as first block 0. The
        // trailing underscore keeps it apart from the count of A and T above.
        const std::string at_ = where + ", window " + std::to_string(shape.window) + "/" +
                                std::to_string(shape.step) + ", first block " +
                                std::to_string(blocks.empty() ? 0 : blocks[0]) + ", threads " +
                                std::to_string(threads);
        EXPECT_EQ(got.file.fault, want.fault) << at_;
        EXPECT_EQ(got.file.status,
                  want.fault.empty() ? fastx::GcFile::Status::ok : fastx::GcFile::Status::malformed)
            << at_;
        // Compared for broken texts too: the records read before a fault must still have been
        // delivered, in order.
        EXPECT_EQ(got.records, want.records) << at_;
        // After a fault only the status, the message and the records are held to the reference;
        // windows and totals are left open.
        if (want.fault.empty()) {
          EXPECT_EQ(got.windows, want.windows) << at_;
          EXPECT_EQ(got.file.records, int64_t(want.records.size())) << at_;
          EXPECT_EQ(got.file.bases, want.bases) << at_;
          EXPECT_EQ(got.file.gc, gc) << at_;
          EXPECT_EQ(got.file.at, at) << at_;
        }
        EXPECT_EQ(got.file.empty, text.empty()) << at_;
        // Expects texts that do not begin with '>'; neither the cases nor the generator gives one.
        EXPECT_FALSE(got.file.fasta) << at_;
        // Looks at the very first byte only, so a text that opens with a blank line has records
        // and yet no marker first.
        EXPECT_EQ(got.file.marker_first, !text.empty() && text[0] == '@') << at_;
        // Stands outside the branch above so that the count is held at 0 whether or not a fault
        // was found.
        if (!want.fastq) {
          EXPECT_EQ(got.file.records, 0) << at_;
        }
      }
  }
}

struct Case {
  const char* name;
  std::string text;
  // Also empty for no_fastq_text: a first line that begins no record is not a fault, the scan just
  // ends with no records.
  std::string fault;  // "" for a whole text
  // Can include the record the fault names. In fewer_qualities_then_a_record, r2 lacks 3 qualities
  // and the line "@r3" has exactly 3 characters, so r2 is completed and counted, giving 2. The 8
  // characters of "@read3 x" overshoot, and the count stays 1.
  size_t records;     // whole records read (before the fault)
};

const std::string r1 = "@r1\nACGT\n+\nIIII\n";

// clang-format off
const std::vector<Case> kCases = {
    {"one_line_records", r1 + "@r2 comment\nggNNa\n+r2 comment\n#####\n", "", 2},
    {"wrapped_sequence_and_qualities", "@w\nACG\nTTG\nC\n+\nIIII\nI\nII\n" + r1, "", 2},
    {"qualities_that_begin_with_marker_and_plus", "@q\nACGT\n+\n@III\n@q2\nGG\n+\n+I\n", "", 2},
    {"wrapped_quality_line_beginning_with_marker", "@q\nACGTAC\n+\nIII\n@II\n" + r1, "", 2},
    {"header_comment_holding_marker", "@a x@y\nACGT\n+\nIIII\n@b\nGG\n+\nII\n", "", 2},
    {"numeric_qualities", "@a\nACGT\n+\n1234\n@b\nGG\n+\n12\n", "", 2},
    {"crlf_line_ends", "@c\r\nACGT\r\nAC\r\n+\r\nIIIIII\r\n@d\r\nG\r\n+\r\nI\r\n", "", 2},
    {"cr_inside_a_line_is_a_base", "@c\nAC\rGT\n+\nIIIII\n", "", 1},
    {"blank_lines_around_records", "\n\r\n" + r1 + "\n\n" + r1 + "\n", "", 2},
    {"empty_sequence", "@e\n\n+\n\n" + r1 + "@f\n+\n", "", 3},
    {"no_newline_at_the_end", r1 + "@z\nAC\n+\nII", "", 2},
    {"empty_name_and_tab", "@\nA\n+\nI\n@\tx\nC\n+\nI\n", "", 2},
    {"more_qualities_than_bases", r1 + "@r2\nACGTAC\n+\nIIIIIIIII\n" + r1,
     "line 8: record 'r2' has 6 bases and 9 quality characters", 1},
    {"fewer_qualities_then_a_record", r1 + "@r2\nACGTAC\n+\nIII\n@r3\nACGTAC\n+\nIIIIII\n",
     "line 8: record 'r2' has 6 bases and 3 quality characters", 2},
    {"fewer_qualities_then_a_long_header", r1 + "@r2\nACGTAC\n+\nIII\n@read3 x\nACGTAC\n+\nIIIIII\n",
     "line 8: record 'r2' has 6 bases and 3 quality characters", 1},
    {"one_base_one_quality_too_many", "@s\nA\n+\nII\n", "line 4: record 's' has 1 base and 2 quality characters", 0},
    {"short_qualities_then_a_header_at_the_end", "@a\nACGT\n+\nII\n@b\n",
     "line 4: record 'a' has 4 bases and 2 quality characters", 1},
    {"short_qualities_then_a_header_and_blank_lines", "@a\nACGT\n+\nII\n@b\n\n\n",
     "line 4: record 'a' has 4 bases and 2 quality characters", 1},
    {"short_qualities_then_a_header_a_blank_line_and_bases", "@a\nACGT\n+\nII\n@b\n\nACGT\n+\nIIII\n",
     "line 4: record 'a' has 4 bases and 2 quality characters", 1},
    {"short_last_qualities_then_a_header", "@a\nACGTTT\n+\nIII\n@b\n",
     "line 4: record 'a' has 6 bases and 3 quality characters", 0},
    {"wrapped_quality_line_with_marker_then_blank_and_record", "@q\nACGTAC\n+\nIII\n@II\n\n" + r1, "", 2},
    {"crlf_without_the_last_lf", "@a\r\nACGT\r\n+\r\nIIII\r", "", 1},
    {"missing_plus_line", "@r1\nACGT\n@r2\nACGT\n+\nIIII\n", "line 3: record 'r1' has no '+' line", 0},
    {"cut_after_the_plus_line", r1 + "@r2\nAC\n+\n", "line 8: the file ends inside record 'r2'", 1},
    {"cut_inside_the_qualities", r1 + "@r2\nACGT\n+\nII", "line 8: the file ends inside record 'r2'", 1},
    {"cut_after_the_header", r1 + "@r2", "line 5: the file ends inside record 'r2'", 1},
    {"text_between_records", r1 + "ACGT\n" + r1, "line 5: a line outside any record; records begin with '@'", 1},
    {"fasta_after_a_blank_line", "\n>a\nACGT\n",
     "line 2: a FASTA record after blank lines; FASTA text begins with '>'", 0},
    {"control_bytes_in_a_name", "@a\x1b[2Jb\nAC\n+\nIII\n", "line 4: record 'a?[2Jb' has 2 bases and 3 quality characters", 0},
    {"no_fastq_text", "just some words\n@r1\nAC\n+\nII\n", "", 0},
    {"empty_text", "", "", 0},
};
// clang-format on

class FastqCases : public ::testing::TestWithParam<Case> {};

// Checks the reference itself against the hand-written values first; without this, a mistake
// shared by the reference and the scan would pass.
TEST_P(FastqCases, FaultAndRecordsInEveryCut) {
  const Case& c = GetParam();
  const Reading want = fastq_reference::read(c.text);
  EXPECT_EQ(want.fault, c.fault);
  EXPECT_EQ(want.records.size(), c.records);
  expect_like_reference(c.text, c.name);
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FastqCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Texts of records in every form, whole or broken: wrapped lines, CR LF line
// ends, blank lines, qualities that begin with '@' or '+', counts off by one,
// lines missing, cut anywhere.
std::string random_fastq(std::mt19937& rng) {
  // Gives 0 to n - 1; n must be positive, as the remainder by zero is undefined.
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  auto eol = [&] { return pick(8) == 0 ? std::string("\r\n") : std::string("\n"); };
  std::string text;
  const int records = pick(10);
  for (int r = 0; r < records; ++r) {
    const int length = pick(5) == 0 ? 0 : pick(30);
    std::string seq;
    for (int i = 0; i < length; ++i) seq += "ACGTacgtNn"[pick(10)];
    std::string name = "@r" + std::to_string(r) + (pick(4) ? "" : " c@1");
    text += name + eol();
    const int seq_lines = length == 0 ? pick(2) : 1 + pick(3);
    for (int l = 0, at = 0; l < seq_lines; ++l) {
      // The last line takes what is left, so the pieces always add up to the length. Earlier ones
      // may take nothing or everything: 10 bases on three lines can split as 4, 6 and 0, which
      // leaves an empty line.
      const int take = l + 1 == seq_lines ? length - at : pick(length - at + 1);
      text += seq.substr(size_t(at), size_t(take)) + eol();
      at += take;
    }
    if (pick(20) != 0) text += std::string(pick(3) ? "+" : "+" + name.substr(1)) + eol();
    // One record in eight is shifted by -2 to 2 qualities, where 0 leaves it whole. The clamp
    // matters for short records: 1 base shifted by -2 would give -1.
    const int quals = pick(8) == 0 ? std::max(0, length + pick(5) - 2) : length;
    const int qual_lines = quals == 0 ? pick(2) : 1 + pick(2);
    for (int l = 0, at = 0; l < qual_lines; ++l) {
      const int take = l + 1 == qual_lines ? quals - at : pick(quals - at + 1);
      std::string q;
      for (int i = 0; i < take; ++i) q += "I#@+5"[pick(5)];
      text += q + eol();
      at += take;
    }
    if (pick(10) == 0) text += eol();
  }
  // The new size is below the old one, so a cut always drops at least one byte, possibly the whole
  // text. The check for an empty text keeps pick from getting 0.
  if (pick(5) == 0 && !text.empty()) text.resize(size_t(pick(int(text.size()))));
  // The added 1 allows insertion at the very end and keeps pick valid for an empty text. The line
  // can land in the middle of another.
  if (pick(20) == 0) text.insert(size_t(pick(int(text.size()) + 1)), "ACGT\n");
  return text;
}

TEST(FastqRecords, RandomTextsLikeTheWholeReading) {
  // The fixed seed lets the index in a failure message lead back to the same text.
  std::mt19937 rng(34);
  int whole = 0, broken = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string text = random_fastq(rng);
    (fastq_reference::read(text).fault.empty() ? whole : broken)++;
    expect_like_reference(text, "text " + std::to_string(i));
    // Stops at the first text that fails, since one bad text can already report many combinations.
    // The two counts below may then fail as well, only because the loop ended early.
    if (HasFailure()) break;
  }
  EXPECT_GT(whole, 100);  // both kinds are met
  EXPECT_GT(broken, 50);
}

// With no one told of records, names are kept only for a fault's message, and
// cut there.
TEST(FastqRecords, LongNameCutInTheMessageWhenNamesAreNotKept) {
  // Longer than the 200 letters the message keeps, so the cut must show as those 200 followed by
  // dots. No callback is set below, which is what makes this the case of names not kept.
  const std::string name(300, 'n');
  const std::string text = "@" + name + "\nAC\n+\nIII\n";
  fastx::GcScanOptions options;
  options.strict_fastq = true;
  const fastx::GcFile file = testing_support::scan_text(text, options);
  EXPECT_EQ(file.fault,
            "line 4: record '" + name.substr(0, 200) + "...' has 2 bases and 3 quality characters");
}

}  // namespace

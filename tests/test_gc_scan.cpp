// GC counts record by record and window by window, held against the in-place
// decoder of the whole-file reader over the same text: the same records kept,
// the same names, lengths and counts, windows counted base by base.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "reader/stages.h"
#include "stream/gc_scan.h"
#include "support.h"

using testing_support::capture;

namespace {

struct Row {
  std::string name;
  int64_t length, gc, at;
  bool operator==(const Row&) const = default;
};

struct Win {
  std::string name;
  int64_t start, end, gc, at;
  bool operator==(const Win&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << r.name << " " << r.length << " " << r.gc << " " << r.at;
}
void PrintTo(const Win& w, std::ostream* os) {
  *os << w.name << " [" << w.start << "," << w.end << ") " << w.gc << " " << w.at;
}

struct Scanned {
  fastx::GcFile file;
  std::vector<Row> rows;
  std::vector<Win> windows;
};

// What the whole-file reader keeps of `text`, with the windows of each record
// counted base by base, and whether it prints any message beside the report.
struct Expected {
  std::vector<Row> rows;
  std::vector<Win> windows;
  bool messages = false;
  int64_t decoded_bases = 0;  // the kept records' bases as the reader counts them
};

// A byte that `text` does not hold and that the reader treats as it treats a
// CR: an ordinary byte, no marker, blank or base letter.
char stand_in_for_cr(const std::string& text) {
  for (const char c : {'\x7f', '\x01', '\x02', '\x03', '\x04', '\x05', '\x06', '\x07'})
    if (text.find(c) == std::string::npos) return c;
  ADD_FAILURE() << "no byte left to stand in for CR";
  return '\x7f';
}

Expected reference(const std::string& original, int64_t window, int64_t step) {
  Expected e;
  // The whole-file reader keeps a CR as a base; the CR of a CR LF line end is
  // marked, before it reads the text, by a byte of its own (the reader takes
  // it exactly as it takes the CR) so that it can be left out of the bases
  // and names.
  const char cr = stand_in_for_cr(original);
  std::string text = original;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\r' && text[i + 1] == '\n') text[i] = cr;
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  const int64_t size = int64_t(text.size());
  std::vector<SeqRecord> records;
  int64_t kept = 0;
  const testing_support::Output printed = capture([&] {
    const fastx::Layout counted = fastx::count_loaded(buffer.data(), size, "in");
    const int64_t slots = fastx::gc_record_slots(counted);
    records.resize(size_t(slots) + 1);
    kept = fastx::decode_loaded(buffer.data(), size, size + 1, records.data(), slots, "in",
                                &counted.walk, false, true)
               .records;
  });
  e.messages = !printed.out.empty() || !printed.err.empty();
  for (int64_t i = 0; i < kept; ++i) {
    const SeqRecord& r = records[size_t(i)];
    std::string bases(r.bases, size_t(r.length));
    e.decoded_bases += r.length;  // the file's count: CRs of CR LF line ends too
    std::erase(bases, cr);
    std::string name = r.name;  // a CR LF's CR can end a name, and is no part of it
    std::erase(name, cr);
    const int64_t length = int64_t(bases.size());
    auto counts = [&](int64_t from, int64_t to) {
      int64_t gc = 0, at = 0;
      for (int64_t b = from; b < to; ++b) {
        const char c = char(bases[size_t(b)] & ~0x20);  // letters to upper case
        gc += c == 'G' || c == 'C';
        at += c == 'A' || c == 'T';
      }
      return std::pair{gc, at};
    };
    if (window > 0)
      for (int64_t s = 0; s < length; s += step) {
        const int64_t end = std::min<int64_t>(s + window, length);
        const auto [gc, at] = counts(s, end);
        e.windows.push_back(Win{name, s, end, gc, at});
      }
    const auto [gc, at] = counts(0, length);
    e.rows.push_back(Row{name, length, gc, at});
  }
  return e;
}

Scanned scanned(const std::string& text, int64_t window, int64_t step,
                const std::vector<size_t>& blocks, int threads) {
  Scanned s;
  fastx::GcScanOptions options;
  options.window = window;
  options.step = step;
  options.threads = threads;
  options.on_record = [&](const fastx::GcRecord& r) {
    s.rows.push_back(Row{std::string(r.name), r.length, r.gc, r.at});
  };
  if (window > 0)
    options.on_window = [&](std::string_view name, const fastx::GcWindow& w) {
      s.windows.push_back(Win{std::string(name), w.start, w.end, w.gc, w.at});
    };
  s.file = testing_support::scan_text(text, options, blocks);
  return s;
}

void expect_like_reference(const std::string& text, const std::string& where) {
  struct Shape {
    int64_t window, step;
  };
  for (const Shape shape : {Shape{0, 0}, Shape{3, 2}, Shape{5, 5}, Shape{1, 1}, Shape{2, 7}}) {
    const Expected want = reference(text, shape.window, shape.step);
    int64_t gc = 0, at = 0;
    for (const Row& r : want.rows) gc += r.gc, at += r.at;
    for (const std::vector<size_t>& blocks :
         {std::vector<size_t>{}, {1}, {2, 3}, {7, 64}, {100, 1, 5}})
      for (int threads : {1, 2}) {
        const Scanned got = scanned(text, shape.window, shape.step, blocks, threads);
        const std::string at_ = where + ", window " + std::to_string(shape.window) + "/" +
                                std::to_string(shape.step) + ", first block " +
                                std::to_string(blocks.empty() ? 0 : blocks[0]) + ", threads " +
                                std::to_string(threads);
        ASSERT_EQ(got.file.status, fastx::GcFile::Status::ok) << at_;
        EXPECT_EQ(got.rows, want.rows) << at_;
        EXPECT_EQ(got.windows, want.windows) << at_;
        EXPECT_EQ(got.file.records, int64_t(want.rows.size())) << at_;
        EXPECT_EQ(got.file.bases, want.decoded_bases) << at_;
        EXPECT_EQ(got.file.gc, gc) << at_;
        EXPECT_EQ(got.file.at, at) << at_;
        EXPECT_EQ(got.file.layout_messages, want.messages) << at_;
        EXPECT_EQ(got.file.empty, text.empty()) << at_;
        EXPECT_EQ(got.file.fasta, !text.empty() && text[0] == '>') << at_;
      }
  }
}

// Texts where which records are kept depends on the layout count, known only
// at the end, and the shapes that end records in other ways.
const std::vector<std::pair<const char*, std::string>> kTexts = {
    {"empty", ""},
    {"fasta_lines_and_case", ">s1 desc here\nACGT\nacgt\n>s2\nNN\n"},
    {"consecutive_headers_count_fewer", ">a\n>b\nAC\n>c\nGT\n"},
    {"fasta_header_after_a_plus_line", ">a\nAC\n+x\n>b\nGG\n>c\nT\n"},
    {"fasta_at_line_is_bases", ">a\nAC\n@x\nGG\n>b\nTT\n"},
    {"fastq_ordinary", "@r1 x\nACGTN\n+\nIIIII\n@r2\nGGCC\n+\nIIII\n"},
    {"fastq_long_quality_drops_both", "@r1\nACGT\n+\nIIIIII\n@r2\nAC\n+\nII\n"},
    {"fastq_marker_in_header_counts_more", "@r1 x@y\nACGT\n+\nIIII\n@r2\nAC\n+\nII\n"},
    {"fastq_numeric_quality_probe", "@r1\nACGTACGTAC\n+\nIIIIIIIIII\n@r2 x:y\nAC\n+\nII\n"},
    {"fastq_numeric_values", "@r1\nACG\n+\n40 40 40 \n@r2\nAC\n+\nII\n"},
    {"fastq_last_without_newline", "@r1\nACGT\n+\nIIII\n@r2\nAC\n+\nII"},
    {"fastq_bases_end_at_fasta_header", "@r2\nAC\n>x\nGG\n@r3\nT\n+\nI\n"},
    {"no_header_first", "x\n>a\nAC\n"},
    {"header_ends_the_text", ">a\nACGT\n>b\n"},
    {"crlf", ">a b\r\nAC\r\nGT\r\n>c\r\nG\r\n"},
    {"crlf_fastq", "@r1 x\r\nACGTN\r\n+\r\nIIIIII\r\n@r2\r\nGGCC\r\n+\r\nIIIII\r\n"},
    {"crlf_fastq_multiline", "@r1\r\nAC\r\nGT\r\n+\r\nIIIIII\r\n@r2\r\nG\r\n+\r\nII\r\n"},
    {"cr_not_before_lf_is_a_base", ">a\nA\rC\r\rG\r\n\rT\n>b\nGG\r"},
    {"cr_lf_and_cr_runs", ">a\r\n\r\r\n\r\nACGT\r\r\n>b\r\nT\r"},
    {"crlf_names", ">a\r\n>b c\r\nGG\r\n>d\re\r\nA\r\n>f\r"},
    {"crlf_before_zero_byte", std::string(">a\r\nAC\r\0GT\r\n>b\nG\r\n", 18)},
    {"zero_byte_in_bases", std::string(">a\nAC\0GT\n>b\nGG\n", 15)},
};

TEST(GcScan, RecordsAndWindowsAreThoseTheWholeFileReaderKeeps) {
  for (const auto& [name, text] : kTexts) expect_like_reference(text, name);
}

// Texts of random pieces that the reader's rules turn on: markers, line
// starts, '+' lines, blanks, digits, zero bytes.
std::string random_text(std::mt19937& rng, const std::vector<std::string>& pieces) {
  std::string s = rng() % 2 ? ">" : "@";
  const int n = int(rng() % 60);
  for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
  if (rng() % 9 == 0) s += std::string(1, '\0') + "AC\n";
  return s;
}

TEST(GcScan, RandomTextsGiveTheWholeFileReadersRecords) {
  const std::vector<std::string> pieces = {">a", "@r", "\n",  "ACGT", "acgtn", "GGCC", "+", "II",
                                           " ",  "\t", "40 ", "x",    "\r",    "@",    ">", "N"};
  std::mt19937 rng(20261215);
  for (int i = 0; i < 150; ++i)
    expect_like_reference(random_text(rng, pieces), "random " + std::to_string(i));
}

// The same with CR LF line ends beside lone CRs, which end blocks everywhere.
TEST(GcScan, RandomCrLfTextsGiveTheWholeFileReadersRecordsWithoutTheirCrs) {
  const std::vector<std::string> pieces = {">a", "@r", "\r\n", "\n", "ACGT", "acgtn", "+",
                                           "II", " ",  "\r",   "@",  ">",    "GC\r\n"};
  std::mt19937 rng(20261216);
  for (int i = 0; i < 150; ++i)
    expect_like_reference(random_text(rng, pieces), "random CR LF " + std::to_string(i));
}

TEST(GcScan, OrdinaryFastqAcrossManyBlocks) {
  std::mt19937 rng(7);
  std::string text;
  for (int r = 0; r < 200; ++r) {
    const int n = 20 + int(rng() % 40);
    text += "@read" + std::to_string(r) + " x\n";
    for (int i = 0; i < n; ++i) text += "ACGTNacgt"[rng() % 9];
    text += "\n+\n" + std::string(size_t(n + (r % 97 == 0)), 'I') + "\n";
  }
  expect_like_reference(text, "fastq");
}

// Windows counted by hand.
TEST(GcScan, WindowsByHand) {
  struct Case {
    const char* text;
    int64_t window, step;
    std::vector<Win> want;
  };
  const std::vector<Case> cases = {
      // ACGTACGG: windows at 0, 2, 4, 6; the last cut at 8.
      {">a\nACGTAC\nGG\n",
       3,
       2,
       {{"a", 0, 3, 2, 1}, {"a", 2, 5, 1, 2}, {"a", 4, 7, 2, 1}, {"a", 6, 8, 2, 0}}},
      // A step larger than the window leaves gaps; N counts for neither.
      {">b x\nGNNNAAGC\n", 2, 3, {{"b", 0, 2, 1, 0}, {"b", 3, 5, 0, 1}, {"b", 6, 8, 2, 0}}},
      // A record of no bases has no window; one shorter than the window has
      // one. g is kept though the layout counts only e and g.
      {">e\n>f\nGA\n>g\nT\n", 4, 4, {{"f", 0, 2, 1, 1}, {"g", 0, 1, 0, 1}}},
      // The CR of a CR LF line end is no base, nor part of the name; the two
      // CRs inside a line are bases (A C G CR CR T).
      {">c\r\nAC\r\nG\r\rT\r\n", 2, 2, {{"c", 0, 2, 1, 1}, {"c", 2, 4, 1, 0}, {"c", 4, 6, 0, 1}}},
  };
  for (const Case& c : cases) {
    const Scanned got = scanned(c.text, c.window, c.step, {}, 1);
    EXPECT_EQ(got.windows, c.want) << c.text;
  }
}

TEST(GcScan, PathsThatAreNoFilesAreRefused) {
  testing_support::TempDir dir;
  for (const std::string& path : {dir.path(), dir.path() + "/missing.fa", std::string("/dev/null")})
    EXPECT_EQ(fastx::scan_gc(path.c_str()).status, fastx::GcFile::Status::cannot_open) << path;
  const std::string fa = dir.write("in.fa", ">a\nGGCA\n");
  const fastx::GcFile file = fastx::scan_gc(fa.c_str());
  EXPECT_EQ(file.status, fastx::GcFile::Status::ok);
  EXPECT_EQ(file.gc, 3);
  EXPECT_EQ(file.at, 1);
  EXPECT_FALSE(file.layout_messages);
  const std::string gz = dir.write("in.fa.gz", testing_support::gzip(">a\nGGCA\n>b\nTT\n"));
  const fastx::GcFile inflated = fastx::scan_gc(gz.c_str());
  EXPECT_EQ(inflated.status, fastx::GcFile::Status::ok);
  EXPECT_EQ(inflated.records, 2);
  EXPECT_EQ(inflated.at, 3);
  const std::string cut = dir.write("cut.fa.gz", testing_support::gzip(">a\nGGCA\n").substr(0, 15));
  EXPECT_EQ(fastx::scan_gc(cut.c_str()).status, fastx::GcFile::Status::truncated_data);
}

}  // namespace

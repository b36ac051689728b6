// The fields merge and plot take back from vandu_gcstat's tables: only the
// forms the writers write, refusals naming table and line, exact sums.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gcstat/distribution.h"
#include "gcstat/writers/format.h"
#include "gcstat_support.h"
#include "support.h"

namespace {

using testing_support::data_path;
using testing_support::lines_of;
using testing_support::Output;
using testing_support::run_gcstat;
using testing_support::slurp;
using testing_support::TempDir;

// ------------------------------------------------- fields read strictly

struct FieldCase {
  std::string field;
  // What each reader should give back, as whole units: a count as it is, a percent in
  // ten-thousandths ("50.0000" is 500000) and a share in hundredths ("5.00" is 500). Integers let
  // the test compare exactly.
  std::optional<int64_t> count, percent, share;  // nullopt: refused
};

// 2^63 - 1, the largest count a field may hold. Taken as hundredths it is 92233720368547758.07,
// the largest share.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr std::nullopt_t no = std::nullopt;

// What each reader takes: exactly what write_int, write_percent and
// append_share write.
const FieldCase kFieldCases[] = {
    {"0", 0, no, no},
    {"5", 5, no, no},
    {"9223372036854775807", kMax, no, no},
    {"9223372036854775808", no, no, no},   // past 2^63
    {"18446744073709551616", no, no, no},  // past 2^64
    {"99999999999999999999", no, no, no},
    {"0x10", no, no, no},
    {"1e6", no, no, no},
    {"+5", no, no, no},
    {"-5", no, no, no},
    {"-0", no, no, no},
    {"05", no, no, no},
    {" 5", no, no, no},
    {"5 ", no, no, no},
    {"", no, no, no},
    {"5.", no, no, no},
    {".5", no, no, no},
    {"NA", no, gcstat::kNoPercent, no},
    {"na", no, no, no},
    {"nan", no, no, no},
    {"inf", no, no, no},
    {"50.0000", no, 500000, no},
    {"0.0000", no, 0, no},
    {"100.0000", no, 1000000, no},
    {"100.0001", no, no, no},
    {"50.000", no, no, no},
    {"50.00000", no, no, no},
    {"050.0000", no, no, no},
    {"-0.0000", no, no, no},
    {"5.00", no, no, 500},
    {"0.00", no, no, 0},
    {"1.005", no, no, no},
    {"1.0", no, no, no},
    {" 5.00", no, no, no},
    {"5.00\r", no, no, no},
    {"-0.00", no, no, no},
    {"+1.00", no, no, no},
    {"01.00", no, no, no},
    {"1,00", no, no, no},
    {"1.-5", no, no, no},
    {"92233720368547758.07", no, no, kMax},
    {"92233720368547758.08", no, no, no},
    {"92233720368547759.00", no, no, no},
};

TEST(TableFields, OnlyTheFormsTheWritersWrite) {
  for (const FieldCase& c : kFieldCases) {
    // Each field goes to all three readers, so a form that one takes must also be refused by the
    // other two. Comparing optionals tells a refusal from a value: "NA" must give kNoPercent,
    // which is not the same as nullopt.
    EXPECT_EQ(gcstat::read_count(c.field), c.count) << "'" << c.field << "'";
    EXPECT_EQ(gcstat::read_percent(c.field), c.percent) << "'" << c.field << "'";
    EXPECT_EQ(gcstat::read_share(c.field), c.share) << "'" << c.field << "'";
  }
}

// Whatever the writers write, the readers take back.
TEST(TableFields, EveryWrittenNumberIsReadBack) {
  // The values sit on both sides of a change in the number of digits (9 and 10, 99 and 100, 9999
  // and 10000), then at 2^53 and at the largest count.
  for (const int64_t n : {int64_t(0), int64_t(9), int64_t(10), int64_t(99), int64_t(100),
                          int64_t(9999), int64_t(10000), int64_t(1) << 53, kMax}) {
    std::string text;
    gcstat::append_int(text, n);
    EXPECT_EQ(gcstat::read_count(text), n) << text;
  }
  // The entry 120 - gc keeps the total at 120 while gc runs through its whole range. kMax / 2
  // tries huge totals, and leaves room to add gc without overflow.
  for (int64_t gc = 0; gc <= 120; ++gc)
    for (const int64_t at :
         {int64_t(0), int64_t(1), int64_t(3), int64_t(7), 120 - gc, int64_t(1000003), kMax / 2}) {
      std::string text;
      gcstat::append_percent(text, gc, at);
      const std::optional<int64_t> units = gcstat::read_percent(text);
      ASSERT_TRUE(units) << text;
      // Only gc = 0 with at = 0 has no percent. Otherwise the value may differ by half of the last
      // written decimal: 2 of 3 is 66.66667 percent, written 66.6667 and read as 666667 units,
      // which is within 0.00005.
      if (gc + at == 0)
        EXPECT_EQ(*units, gcstat::kNoPercent);
      else
        EXPECT_NEAR(double(*units) / 1e4, 100.0 * double(gc) / double(gc + at), 0.00005) << text;
    }
  // Writing rounds to 2 decimals, so 1.0 / 3 cannot be had back from its text. The test therefore
  // writes the hundredths it read once more and compares the two texts, not the numbers.
  for (const double share :
       {0.0, 0.004, 0.005, 0.5, 1.0 / 3, 12345.675, 1e15, 9.007199254740993e15}) {
    std::string text;
    gcstat::append_share(text, share);
    const std::optional<int64_t> hundredths = gcstat::read_share(text);
    ASSERT_TRUE(hundredths) << text;
    std::string back;
    gcstat::append_hundredths(back, *hundredths);
    EXPECT_EQ(back, text);
  }
}

// One valid row of each table, for with_field to spoil. The gc and at columns are both 2, which
// agrees with 50.0000; a case that changes the percent column alone is thus refused for that
// column.
const std::string kFiles = std::string(gcstat::kFilesHeader) + "x.fa\tFASTA\t1\t4\t2\t2\t50.0000\n";
const std::string kRecords = std::string(gcstat::kRecordsHeader) + "x.fa\tr1\t4\t2\t2\t50.0000\n";
const std::string kWindows =
    std::string(gcstat::kWindowTableHeader) + "x.fa\tr1\t0\t4\t2\t2\t0\t50.0000\n";

// A histogram table of one file with a single bin filled. The bins are given as integer
// hundredths, not doubles, so a value such as 2^53 + 1 reaches the text unrounded. The curve
// column is zero throughout.
std::string histogram(const std::string& file, size_t percent, int64_t hundredths) {
  gcstat::Hundredths bins{};
  bins[percent] = hundredths;
  std::string text(gcstat::kHistogramHeader);
  gcstat::append_histogram_rows(text, file, bins, gcstat::Bins{});
  return text;
}

// `table` with its first row's `field`-th field (from 0) replaced.
std::string with_field(const std::string& table, size_t field, const std::string& text) {
  // Starts after the header line and steps over one tab for each earlier field. The field must
  // exist: a failed find gives npos, and npos + 1 wraps round to 0, the start of the header.
  size_t from = table.find('\n') + 1;
  for (size_t i = 0; i < field; ++i) from = table.find('\t', from) + 1;
  // The last field of a row ends at the newline, not at a tab. All after the field is kept,
  // further rows included.
  const size_t to = table.find_first_of("\t\n", from);
  return table.substr(0, from) + text + table.substr(to);
}

struct RefusalCase {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores, and
  // must be unique among the cases.
  const char* name;
  std::string table;
  std::string err;  // after "vandu_gcstat: t.tsv:2: "
};

// These texts and the tables above must stay defined before kRefusalCases, which is built from
// them: objects in one source file are initialised in the order of their definitions.
const std::string kNotACount = " is not a count (digits, at most 9223372036854775807)";
const std::string kNotAPercent = " is not a percent (0.0000 to 100.0000) or NA";
const std::string kNotAShare = " is not a number with 2 decimals (at most 92233720368547758.07)";

const RefusalCase kRefusalCases[] = {
    {"count_in_hex", with_field(kFiles, 4, "0x10"), "gc: '0x10'" + kNotACount},
    {"count_with_exponent", with_field(kFiles, 3, "1e6"), "bases: '1e6'" + kNotACount},
    {"count_with_sign", with_field(kRecords, 2, "+5"), "length: '+5'" + kNotACount},
    {"count_past_2_to_63", with_field(kWindows, 3, "9223372036854775808"),
     "end: '9223372036854775808'" + kNotACount},
    {"count_empty", with_field(kWindows, 6, ""), "other: ''" + kNotACount},
    {"percent_of_other_decimals", with_field(kFiles, 6, "50.00"),
     "gc_percent: '50.00'" + kNotAPercent},
    {"percent_with_blank", with_field(kRecords, 5, " 50.0000"),
     "gc_percent: ' 50.0000'" + kNotAPercent},
    {"na_with_bases", with_field(kWindows, 7, "NA"), "gc_percent: 'NA' where gc + at is not 0"},
    {"percent_without_bases",
     std::string(gcstat::kWindowTableHeader) + "x.fa\tr1\t0\t4\t0\t0\t4\t0.0000\n",
     "gc_percent: '0.0000' where gc + at is 0 (NA)"},
    {"share_of_3_decimals", with_field(histogram("x.fa", 0, 0), 2, "1.005"),
     "records: '1.005'" + kNotAShare},
    {"share_with_blank", with_field(histogram("x.fa", 0, 0), 2, " 5.00"),
     "records: ' 5.00'" + kNotAShare},
    {"curve_without_decimals", with_field(histogram("x.fa", 0, 0), 3, "5"),
     "curve: '5'" + kNotAShare},
    {"format_unknown", with_field(kFiles, 1, "fasta"),
     "format: 'fasta' is not FASTA, FASTQ, SAM, BAM, CRAM or -"},
    {"file_with_an_unknown_escape", with_field(kFiles, 0, "C:\\data"),
     "file: a backslash that is none of \\t, \\n, \\r and \\\\ (a name's only escapes)"},
    {"name_with_a_carriage_return", with_field(kRecords, 1, "r\r1"),
     "name: a carriage return, which a name holds as \\r"},
    {"line_ends_of_crlf", with_field(kFiles, 6, "50.0000\r"),
     "gc_percent: '50.0000\\r'" + kNotAPercent},
    {"long_field_cut", with_field(kFiles, 2, std::string(50, '7') + "x"),
     "records: '" + std::string(40, '7') + "...'" + kNotACount},
};

// GoogleTest finds this by the argument's namespace and prints the case's name instead of its raw
// bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TableRefusals : public ::testing::TestWithParam<RefusalCase> {};

// merge and plot refuse a field no table has, naming the table and line.
TEST_P(TableRefusals, MergeAndPlotNameTheTableAndLine) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  // The program runs inside the folder, so its messages give the bare name t.tsv and not a
  // temporary path.
  dir.write("t.tsv", c.table);
  const std::string err = "vandu_gcstat: t.tsv:2: " + c.err + "\n";
  const Output merged = run_gcstat({"merge", "t.tsv"}, dir.path());
  EXPECT_EQ(merged.status, 1);
  // A refusal leaves standard output empty: not even the header, which was read before the bad
  // line, is written.
  EXPECT_EQ(merged.out, "");
  EXPECT_EQ(merged.err, err);
  // Only cases whose table starts with the histogram's header are given to plot as well.
  if (c.table.compare(0, gcstat::kHistogramHeader.size(), gcstat::kHistogramHeader) == 0) {
    const Output drawn = run_gcstat({"plot", "-o", "p.svg", "t.tsv"}, dir.path());
    EXPECT_EQ(drawn.status, 1);
    EXPECT_EQ(drawn.err, err);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TableRefusals, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --sum adds hundredths exactly, past the 2^53 that doubles hold, and refuses
// a sum past what a field holds.
TEST(TableFields, SumIsExactPast2To53) {
  TempDir dir;
  // 2^53 + 1 hundredths, then 1 more: no double holds either.
  dir.write("a.tsv", histogram("a.fa", 50, (int64_t(1) << 53) + 1));
  dir.write("b.tsv", histogram("b.fa", 50, 1));
  // One below the limit: adding b's 1 reaches kMax exactly, while adding a's value passes it.
  dir.write("c.tsv", histogram("c.fa", 50, kMax - 1));
  const Output sum = run_gcstat({"merge", "--sum", "a.tsv", "b.tsv"}, dir.path());
  ASSERT_EQ(sum.status, 0) << sum.err;
  // 9007199254740993 + 1 hundredths. Sums kept in doubles would round to 2^53 and show .92 here.
  EXPECT_NE(sum.out.find("\nall\t50\t90071992547409.94\t"), std::string::npos) << sum.out;
  EXPECT_NE(sum.out.find("\nall\t49\t0.00\t"), std::string::npos) << sum.out;
  TempDir back;
  back.write("sum.tsv", sum.out);
  // The summed table is itself a valid input, and merging it alone changes nothing.
  EXPECT_EQ(run_gcstat({"merge", "sum.tsv"}, back.path()).out, sum.out);

  const Output at_most = run_gcstat({"merge", "--sum", "b.tsv", "c.tsv"}, dir.path());
  EXPECT_EQ(at_most.status, 0) << at_most.err;
  EXPECT_NE(at_most.out.find("\nall\t50\t92233720368547758.07\t"), std::string::npos);
  const Output past = run_gcstat({"merge", "--sum", "a.tsv", "c.tsv"}, dir.path());
  EXPECT_EQ(past.status, 1);
  EXPECT_EQ(past.out, "");
  EXPECT_EQ(past.err,
            "vandu_gcstat: c.tsv:52: records: the sum at percent 50 passes "
            "92233720368547758.07\n");
}

// The program's own tables, of every kind and of inputs with every sort of
// row (records without A/C/G/T, an empty file, alignments), go through merge
// unchanged.
TEST(TableFields, TheProgramsOwnTablesMergeUnchanged) {
  TempDir dir;
  dir.write("in.fa", ">a\nACGTNNNN\n>empty\n>n\nNNNNNN\n>b\nGGGGCA\n");
  dir.write("in.fq", "@r1\nACGT\n+\nIIII\n@r2\nNN\n+\nII\n");
  dir.write("in.sam",
            "@SQ\tSN:c\tLN:10\nr1\t0\tc\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\n"
            "r2\t4\t*\t0\t0\t*\t*\t0\t0\tNNNN\t!!!!\n");
  dir.write("empty.fa", "");
  const Output o = run_gcstat({"-w", "3", "--window-table", "--files-out", "f.tsv", "--records-out",
                               "r.tsv", "--hist-out", "h.tsv", "--windows-out", "w.tsv", "in.fa",
                               "in.fq", "in.sam", "empty.fa", data_path("gat.fa")},
                              dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string files = slurp(dir.path() + "/f.tsv");
  // The four N of r2 count among the 8 bases but not in gc or at, so the percent is 2 of 4.
  EXPECT_NE(files.find("\nin.sam\tSAM\t2\t8\t2\t2\t50.0000\n"), std::string::npos) << files;
  EXPECT_NE(files.find("\nempty.fa\t-\t0\t0\t0\t0\tNA\n"), std::string::npos) << files;
  for (const char* t : {"f.tsv", "r.tsv", "h.tsv", "w.tsv"}) {
    const std::string table = slurp(dir.path() + "/" + t);
    // A table of nothing but its header would pass the comparison below without testing any row.
    ASSERT_GT(lines_of(table).size(), 1u) << t;
    const Output merged = run_gcstat({"merge", t}, dir.path());
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, table) << t;
  }
}

}  // namespace

// vandu_gcstat merge and plot: shards merged into the run over all files,
// histograms summed and drawn, bad tables refused by name and line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gcstat/distribution.h"
#include "gcstat/writers/format.h"
#include "gcstat/writers/multiqc.h"
#include "gcstat/writers/plot.h"
#include "gcstat_support.h"
#include "support.h"

using testing_support::Genomes;
using testing_support::gunzip;
using testing_support::numbered;
using testing_support::Output;
using testing_support::run_gcstat;
using testing_support::slurp;
using testing_support::table;
using testing_support::TempDir;

namespace {

// Writes a histogram table of the given files, `records` in bin 40 + i of
// the i-th file and the rest in bin 60.
std::string histogram_table(const std::vector<std::string>& files, int records) {
  std::string text(gcstat::kHistogramHeader);
  for (size_t i = 0; i < files.size(); ++i) {
    // Both start at zero again for each file, so no count carries over to the next. The curve
    // stays zero, which means a curve seen in a summed table was computed by merge and not copied
    // from its input.
    gcstat::Bins bins{}, curve{};
    // With the 21st file (i = 20) this bin would be bin 60, and the next line would overwrite the
    // count, so a table can hold at most 20 files.
    bins[40 + i] = records;
    // Half a record makes the totals fractional: 10 records give 10.5 and 4 give 4.5, which puts
    // summing and rounding to the test.
    bins[60] = 0.5;
    gcstat::append_histogram_rows(text, files[i], bins, curve);
  }
  return text;
}

// Shards of a set of files, each run with every table out, merge into the
// run over all the files, byte for byte; the plot and MultiQC files drawn
// from the tables do not depend on how the files were sharded.
TEST(GcstatMerge, ShardsMergeIntoTheRunOverAllFiles) {
  // The number is tied to the loop below, where ten shards of 20 sequences need at least 200
  // entries. Change one and the other must follow, or the iterators run past the end.
  Genomes g(200);
  const std::string& d = g.dir.path();
  // One run writes four tables, told apart by the prefix. The records table is compressed, so
  // merge has to read gzipped shards as well as plain ones.
  auto outs = [](const std::string& prefix) {
    return std::vector<std::string>{"-w",
                                    "40",
                                    "--window-table",
                                    "--files-out",
                                    prefix + "f.tsv",
                                    "--records-out",
                                    prefix + "r.tsv.gz",
                                    "--hist-out",
                                    prefix + "h.tsv",
                                    "--windows-out",
                                    prefix + "w.tsv"};
  };
  std::vector<std::string> args = outs("all.");
  args.insert(args.end(), g.sequences.begin(), g.sequences.end());
  const Output direct = run_gcstat(args, d);
  ASSERT_EQ(direct.status, 0) << direct.err;
  // The suffix is the key, and each list grows in shard order. Merge is given the tables in that
  // order, so its rows can come out in the order of the direct run.
  std::map<std::string, std::vector<std::string>> shards;  // kind -> its shard tables
  for (size_t s = 0; s < 10; ++s) {
    const std::string prefix = numbered("s", long(s), ".");
    args = outs(prefix);
    // Shard s takes the sequences from 20s up to, but not including, 20s + 20. Shard 3, for
    // example, gets 60 to 79, so the shards neither overlap nor leave a gap.
    args.insert(args.end(), g.sequences.begin() + long(20 * s),
                g.sequences.begin() + long(20 * s + 20));
    ASSERT_EQ(run_gcstat(args, d).status, 0) << s;
    for (const char* kind : {"f.tsv", "r.tsv.gz", "h.tsv", "w.tsv"})
      shards[kind].push_back(prefix + kind);
  }
  for (const auto& [kind, tables] : shards) {
    std::vector<std::string> merge = {"merge"};
    merge.insert(merge.end(), tables.begin(), tables.end());
    // Without -o the merged table goes to standard output as plain text, even when the shards are
    // gzipped, so it is compared below with the unpacked table of the direct run.
    const Output merged = run_gcstat(merge, d);
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.err, "");
    EXPECT_EQ(merged.out, gunzip(d + "/all." + kind)) << kind;
  }
  // --sum of the shards is the sum of the one table, and -o writes BGZF for .gz.
  std::vector<std::string> sum = {"merge", "--sum", "-o", "sum.tsv.gz"};
  sum.insert(sum.end(), shards["h.tsv"].begin(), shards["h.tsv"].end());
  EXPECT_EQ(run_gcstat(sum, d).status, 0);
  const Output sum_all = run_gcstat({"merge", "--sum", "all.h.tsv"}, d);
  EXPECT_EQ(gunzip(d + "/sum.tsv.gz"), sum_all.out);
  // A gzip header has 10 fixed bytes and a 2-byte length of the extra field, so the first subfield
  // starts at byte 12. BGZF marks it with the letters BC and the little-endian length 2. The
  // explicit 4 keeps the final zero byte, which would otherwise end the string.
  EXPECT_EQ(slurp(d + "/sum.tsv.gz").substr(12, 4), std::string("BC\x02\x00", 4));  // a BGZF block
  // The same histograms are drawn twice, from ten tables and then from one. Drawing and report
  // files must match byte for byte, so nothing in them may depend on the names or the number of
  // the tables.
  std::vector<std::string> plot = {"plot", "-o", "shards.svg", "--multiqc", "mq_shards"};
  plot.insert(plot.end(), shards["h.tsv"].begin(), shards["h.tsv"].end());
  EXPECT_EQ(run_gcstat(plot, d).status, 0);
  EXPECT_EQ(run_gcstat({"plot", "-o", "all.svg", "--multiqc", "mq_all", "all.h.tsv"}, d).status, 0);
  EXPECT_EQ(slurp(d + "/shards.svg"), slurp(d + "/all.svg"));
  for (const char* f : {gcstat::kMultiqcDistribution, gcstat::kMultiqcStats})
    EXPECT_EQ(slurp(d + "/mq_shards/" + f), slurp(d + "/mq_all/" + f)) << f;
}

// The sum of histograms, the curve made for the sum, and what plot draws of
// tables: one series per file with the records the table gives.
TEST(GcstatMerge, SumAndPlotOfSmallTables) {
  TempDir dir;
  dir.write("a.tsv", histogram_table({"x.fa", "y.fa"}, 10));
  dir.write("b.tsv", histogram_table({"z.fa"}, 4));
  const Output sum = run_gcstat({"merge", "--sum", "a.tsv", "b.tsv"}, dir.path());
  EXPECT_EQ(sum.status, 0) << sum.err;
  // The expected sum is built by hand: 10 + 4 in bin 40, 10 in bin 41 and three halves in bin 60,
  // which is 25.5 records in all.
  gcstat::Bins bins{};
  bins[40] = 10 + 4;  // x.fa and z.fa
  bins[41] = 10;
  bins[60] = 1.5;
  std::string want(gcstat::kHistogramHeader);
  // The summed rows carry the name "all" in place of a file name, and their curve is worked out
  // from the summed bins, since the curves in the input tables are zero.
  gcstat::append_histogram_rows(want, "all", bins,
                                gcstat::GcDistribution::of_bins(bins).reference().curve);
  EXPECT_EQ(sum.out, want);
  EXPECT_EQ(gcstat::GcDistribution::of_bins(bins).counted(), 26);  // 25.5 records, rounded

  const Output drawn = run_gcstat({"plot", "-o", "p.svg", "a.tsv", "b.tsv"}, dir.path());
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  const std::string svg = slurp(dir.path() + "/p.svg");
  // Halves are rounded up in the legend: 10.5 is shown as 11 and 4.5 as 5. Rounding to the even
  // number would give 10 and 4.
  for (const char* legend : {"x.fa: 11 records", "y.fa: 11 records", "z.fa: 5 records"})
    EXPECT_NE(svg.find(legend), std::string::npos) << legend;
}

struct MergeErrorCase {
  // It becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::vector<std::pair<std::string, std::string>> tables;  // written into the folder
  std::vector<std::string> args;                            // before -o out.tsv
  // This is the whole of standard error, compared exactly, including the usage lines where the
  // command line is at fault.
  const char* err;
  // In these cases 1 stands for a table that is refused or cannot be read, and 2 for a wrong
  // command line.
  int status;
};

const std::string kFilesTable = std::string(gcstat::kFilesHeader) +
                                "x.fa\tFASTA\t1\t4\t2\t2\t50.0000\n"
                                "y.fa\tFASTA\t1\t4\t1\t3\t25.0000\n";

// clang-format off
const std::vector<MergeErrorCase> kMergeErrorCases = {
    {"another_kind", {{"a.tsv", kFilesTable}, {"b.tsv", histogram_table({"z.fa"}, 1)}}, {"merge", "a.tsv", "b.tsv"},
     "vandu_gcstat: b.tsv:1: a histogram table, where a.tsv is a per-file table\n", 1},
    {"cut_inside_a_row", {{"a.tsv", kFilesTable.substr(0, kFilesTable.size() - 5)}}, {"merge", "a.tsv"},
     "vandu_gcstat: a.tsv:3: the table ends inside a row (cut short?)\n", 1},
    {"header_cut_before_its_line_end", {{"a.tsv", std::string(gcstat::kFilesHeader.substr(0, gcstat::kFilesHeader.size() - 1))}}, {"merge", "a.tsv"},
     "vandu_gcstat: a.tsv:1: the table ends inside a row (cut short?)\n", 1},
    {"file_in_two_shards", {{"a.tsv", kFilesTable}, {"b.tsv", kFilesTable.substr(0, kFilesTable.find("y.fa"))}}, {"merge", "a.tsv", "b.tsv"},
     "vandu_gcstat: b.tsv:2: x.fa is also in a.tsv\n", 1},
    {"row_of_other_fields", {{"a.tsv", kFilesTable + "z.fa\t1\t2\n"}}, {"merge", "a.tsv"},
     "vandu_gcstat: a.tsv:4: a row of 3 fields, where the table has 7\n", 1},
    {"histogram_cut_at_a_row_end", {{"a.tsv", [] { std::string t = histogram_table({"x.fa"}, 1); return t.substr(0, t.find("x.fa\t50\t")); }()}}, {"merge", "a.tsv"},
     "vandu_gcstat: a.tsv:51: the histogram of x.fa ends at percent 50\n", 1},
    {"histogram_rows_out_of_order", {{"a.tsv", [] { std::string t = histogram_table({"x.fa"}, 1); return t.replace(t.find("x.fa\t7\t"), 7, "x.fa\t8\t"); }()}}, {"merge", "a.tsv"},
     "vandu_gcstat: a.tsv:9: not the row of percent 7 of x.fa\n", 1},
    {"not_a_table", {{"a.bedGraph", "chr1\t0\t10\t50.0000\n"}}, {"merge", "a.bedGraph"},
     "vandu_gcstat: a.bedGraph:1: not a table of vandu_gcstat\n", 1},
    {"empty_file", {{"a.tsv", ""}}, {"merge", "a.tsv"},
     "vandu_gcstat: a.tsv:1: empty, not a table of vandu_gcstat\n", 1},
    {"missing_table", {}, {"merge", "a.tsv"},
     "vandu_gcstat: a.tsv: cannot read: No such file or directory\n", 1},
    {"truncated_gzip_table", {{"a.tsv.gz", testing_support::gzip(kFilesTable).substr(0, 30)}}, {"merge", "a.tsv.gz"},
     "vandu_gcstat: a.tsv.gz: truncated gzip data\n", 1},
    {"sum_of_files_tables", {{"a.tsv", kFilesTable}}, {"merge", "--sum", "a.tsv"},
     "vandu_gcstat: a.tsv: --sum adds histograms; this is a per-file table\n", 1},
    {"plot_of_files_tables", {{"a.tsv", kFilesTable}}, {"plot", "-o", "p.svg", "a.tsv"},
     "vandu_gcstat: a.tsv:1: a per-file table; plot draws histogram tables\n", 1},
    {"plot_without_output", {{"a.tsv", histogram_table({"x.fa"}, 1)}}, {"plot", "a.tsv"},
     "vandu_gcstat: plot needs -o FILE.svg or --multiqc DIR\n"
     "Usage: vandu_gcstat plot [-o FILE.svg] [--multiqc DIR] TABLE...\n"
     "Try 'vandu_gcstat plot --help'\n", 2},
    {"plot_output_empty", {{"a.tsv", histogram_table({"x.fa"}, 1)}}, {"plot", "a.tsv", "-o", ""},
     "vandu_gcstat: -o needs a file name\n"
     "Usage: vandu_gcstat plot [-o FILE.svg] [--multiqc DIR] TABLE...\n"
     "Try 'vandu_gcstat plot --help'\n", 2},
    {"plot_output_empty_inline", {{"a.tsv", histogram_table({"x.fa"}, 1)}}, {"plot", "-o=", "old.tsv", "a.tsv"},
     "vandu_gcstat: -o needs a file name\n"
     "Usage: vandu_gcstat plot [-o FILE.svg] [--multiqc DIR] TABLE...\n"
     "Try 'vandu_gcstat plot --help'\n", 2},
    {"merge_without_table", {}, {"merge"},
     "vandu_gcstat: no TABLE given\n"
     "Usage: vandu_gcstat merge [-o FILE] [--sum] TABLE...\n"
     "Try 'vandu_gcstat merge --help'\n", 2},
    {"merge_unknown_option", {{"a.tsv", kFilesTable}}, {"merge", "--all", "a.tsv"},
     "vandu_gcstat: unknown option '--all'\n"
     "Usage: vandu_gcstat merge [-o FILE] [--sum] TABLE...\n"
     "Try 'vandu_gcstat merge --help'\n", 2},
    {"plot_output_without_name", {{"a.tsv", histogram_table({"x.fa"}, 1)}}, {"plot", "a.tsv", "--multiqc"},
     "vandu_gcstat: --multiqc needs a folder name\n"
     "Usage: vandu_gcstat plot [-o FILE.svg] [--multiqc DIR] TABLE...\n"
     "Try 'vandu_gcstat plot --help'\n", 2},
};
// clang-format on

class GcstatMergeErrors : public ::testing::TestWithParam<MergeErrorCase> {};

// A bad table is refused with its name and line, and the output file is
// neither made nor changed.
TEST_P(GcstatMergeErrors, RefusedAndNothingWritten) {
  const MergeErrorCase& c = GetParam();
  TempDir dir;
  for (const auto& [name, text] : c.tables) dir.write(name, text);
  // This file stands in for an earlier result. The merge cases name it as their output, and one
  // plot case has it right after an empty "-o=", where it must not be taken as the option's value.
  dir.write("old.tsv", "kept\n");
  std::vector<std::string> args = c.args;
  // Plot cases bring their own output options and are left as they are. For the case with "merge"
  // alone, the insertion point is the end of the list, which is valid.
  if (args[0] == "merge") args.insert(args.begin() + 1, {"-o", "old.tsv"});
  const Output o = run_gcstat(args, dir.path());
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(slurp(dir.path() + "/old.tsv"), "kept\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename());
  // The count is that of the case's tables plus old.tsv, so a leftover under any name shows, be it
  // a temporary file or the p.svg of a refused plot.
  EXPECT_EQ(left.size(), c.tables.size() + 1) << "a partial file was left behind";
}

// The generator turns each case's name into the test's suffix, so a failure names the case instead
// of its index.
INSTANTIATE_TEST_SUITE_P(Cases, GcstatMergeErrors, ::testing::ValuesIn(kMergeErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A table is read twice (checked whole, then copied): a pipe is refused
// before anything is written, instead of giving its rows only once.
TEST(GcstatMerge, APipeIsNoTable) {
  TempDir dir;
  // Nothing opens the other end of the pipe. An ordinary blocking open for reading would wait for
  // a writer and hang the test, so the refusal has to come from the kind of file, before its
  // contents are read.
  ASSERT_EQ(::mkfifo((dir.path() + "/pipe").c_str(), 0600), 0);
  const Output o = run_gcstat({"merge", "pipe"}, dir.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "vandu_gcstat: pipe: not a regular file (a table is read twice: give a file, not a "
            "pipe)\n");
}

}  // namespace

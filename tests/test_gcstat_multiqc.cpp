// --multiqc: sample names, the files MultiQC reads, and the verdict against
// FastQC's on generated reads and on alignments on both strands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gcstat/writers/multiqc.h"
#include "gcstat/writers/names.h"
#include "gcstat_support.h"
#include "support.h"

using testing_support::numbered;
using testing_support::Output;
using testing_support::run_gcstat;
using testing_support::slurp;
using testing_support::table;
using testing_support::TempDir;

namespace {

TEST(GcstatMultiqc, SampleNamesAsQcReportsGiveThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"runs/A_R1.fastq.gz", "A_R1"},
      {"x.fa", "x"},
      {"/d/x.FQ.GZ", "x"},
      {"a.b.fasta.bgz", "a.b"},
      {"reads.fq.zst", "reads"},
      {"genome.fna", "genome"},
      {"plain", "plain"},
      {"notes.txt.gz", "notes.txt"},
      {".fa", ".fa"},
      {"-", "stdin"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(gcstat::sample_name(path), name) << path;
}

// --multiqc DIR: MultiQC itself finds both files and reads every sample
// (named without directory and extensions) and series; files that could not
// be read are left out, and the table is the same as without the option.
TEST(GcstatMultiqcRun, MultiqcReadsTheSamplesAndSeries) {
  TempDir dir;
  std::mt19937 rng(11);
  std::string reads;
  for (int r = 0; r < 300; ++r) {
    std::binomial_distribution<int> gc(150, r % 5 == 0 ? 0.65 : 0.45);
    const int g = gc(rng);
    reads += "@r" + std::to_string(r) + "\n" + std::string(size_t(g), 'C') +
             std::string(size_t(150 - g), 'T') + "\n+\n" + std::string(150, 'I') + "\n";
  }
  ::mkdir((dir.path() + "/run").c_str(), 0777);
  dir.write("run/S1_R1.fastq", reads);
  dir.write("run/S2.fa.gz", testing_support::gzip(">a\nGGCCAT\n>b\nGCAT\n"));
  const std::vector<std::string> files = {"run/S1_R1.fastq", "run/S2.fa.gz", "missing.fq"};
  std::vector<std::string> args = {"--multiqc", "mq"};
  args.insert(args.end(), files.begin(), files.end());
  const Output with = run_gcstat(args, dir.path());
  const Output without = run_gcstat(files, dir.path());
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(with.err, without.err);
  EXPECT_EQ(with.status, 1);
  const std::string stats = slurp(dir.path() + "/mq/" + gcstat::kMultiqcStats);
  EXPECT_NE(stats.find("\"S1_R1\": {\"vandu_gc_percent\": "), std::string::npos) << stats;
  EXPECT_EQ(stats.find("missing"), std::string::npos) << stats;
  // Windows are no reads: their general statistics have no curve and no verdict.
  ASSERT_EQ(run_gcstat({"-w", "50", "-o", "w.bedGraph", "--multiqc", "mqw", "run/S1_R1.fastq"},
                       dir.path())
                .status,
            0);
  const std::string windows = slurp(dir.path() + "/mqw/" + gcstat::kMultiqcStats);
  EXPECT_NE(windows.find("\"S1_R1\": {\"vandu_gc_percent\": "), std::string::npos) << windows;
  EXPECT_NE(windows.find("\"vandu_gc_mode\": "), std::string::npos) << windows;
  EXPECT_EQ(windows.find("off_curve"), std::string::npos) << windows;
  EXPECT_EQ(windows.find("verdict"), std::string::npos) << windows;

  if (std::system("command -v multiqc > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "multiqc is not installed (scripts/setup.sh installs it)";
  dir.write("mqc.yaml", "no_version_check: true\n");
  const std::string command =
      "cd " + dir.path() + " && multiqc -q --no-ansi -c mqc.yaml -o report mq > multiqc.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << slurp(dir.path() + "/multiqc.log");
  const auto general = table(slurp(dir.path() + "/report/multiqc_data/multiqc_general_stats.txt"));
  ASSERT_EQ(general.size(), 3u);
  const auto ours = table(without.out);
  for (size_t i = 1; i < 3; ++i) {
    ASSERT_EQ(general[i].size(), 6u);
    EXPECT_EQ(general[i][0], i == 1 ? "S1_R1" : "S2");
    EXPECT_NEAR(std::stod(general[i][1]), std::stod(ours[i][6]), 1e-3);  // % GC
    EXPECT_EQ(general[i][2], ours[i][2]);                                // records
  }
  // A fifth of the reads 20 points richer in GC: off the curve.
  EXPECT_TRUE(general[1][5] == "warn" || general[1][5] == "fail") << general[1][5];
  const auto series = table(
      slurp(dir.path() + "/report/multiqc_data/multiqc_vandu_gcstat_gc_distribution_plot.txt"));
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(series[0].size(), 102u);  // Sample, then 0 ... 100
  EXPECT_EQ(series[1][0], "S1_R1");
  EXPECT_EQ(series[2][0], "S2");
  double total = 0;
  for (size_t p = 1; p < series[1].size(); ++p) total += std::stod(series[1][p]);
  EXPECT_NEAR(total, 100, 0.01);
}

// Read sets of every kind, generated here with a fixed seed: the off-curve
// share and the verdict are FastQC's "Per sequence GC content" deviation and
// verdict. The expected figures were measured with FastQC 0.11.9 on exactly
// these generated reads (written out as FASTQ), the deviation recomputed from
// its fastqc_data.txt counts.
struct ReadSet {
  const char* name;
  unsigned seed;
  int reads;
  int64_t shortest, longest;  // read lengths, drawn evenly
  double centre;              // GC percent of the genome the reads come from
  double other, shift;        // the share of reads from a genome `shift` points richer
  double fastqc;              // FastQC's deviation, percent
  const char* verdict;        // and its verdict
};

// FASTQ text: each read's GC wanders about its genome's, one read in 7 is in
// lower case, and about 1 base in 500 is N.
std::string generated_reads(const ReadSet& s) {
  std::mt19937 rng(s.seed);
  const auto uniform = [&rng] { return double(rng()) / 4294967296.0; };
  std::string text;
  for (int r = 0; r < s.reads; ++r) {
    const int64_t length = s.shortest + int64_t(rng() % uint32_t(s.longest - s.shortest + 1));
    double gc = uniform() < s.other ? s.centre + s.shift : s.centre;
    for (int i = 0; i < 3; ++i) gc += 4 * (uniform() - 0.5);  // the genome's local GC
    const bool lower = r % 7 == 0;
    text += numbered("@r", r, "\n");
    for (int64_t i = 0; i < length; ++i) {
      const double kind = uniform(), which = uniform();
      char base = kind < 0.002 ? 'N' : kind < gc / 100 ? "GC"[which < 0.5] : "AT"[which < 0.5];
      if (lower && base != 'N') base = char(base + ('a' - 'A'));
      text += base;
    }
    text += "\n+\n" + std::string(size_t(length), 'I') + "\n";
  }
  return text;
}

TEST(GcstatMultiqcRun, VerdictIsFastqcs) {
  const std::vector<ReadSet> sets = {
      {"clean", 1, 20000, 150, 150, 45, 0, 0, 4.3479, "pass"},
      {"contaminated", 2, 20000, 150, 150, 45, 0.2, 18, 42.8143, "fail"},
      {"low", 3, 20000, 150, 150, 30, 0, 0, 5.0616, "pass"},
      {"high", 4, 20000, 150, 150, 68, 0, 0, 2.6356, "pass"},
      {"mixed", 5, 20000, 35, 250, 50, 0.1, 20, 31.6512, "fail"},
      {"long", 6, 1000, 1000, 5000, 45, 0, 0, 14.9471, "pass"},
      {"long_contaminated", 7, 1000, 1000, 5000, 45, 0.2, 18, 98.3538, "fail"},
      {"long_low", 8, 1000, 1000, 5000, 32, 0, 0, 14.6491, "pass"},
      {"slightly", 9, 20000, 150, 150, 45, 0.07, 18, 26.1361, "warn"},
  };
  TempDir dir;
  std::vector<std::string> args = {"--multiqc", "mq", "--plot", "gc.svg"};
  for (const ReadSet& s : sets) {
    dir.write(std::string(s.name) + ".fq", generated_reads(s));
    args.push_back(std::string(s.name) + ".fq");
  }
  const Output o = run_gcstat(args, dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string stats = slurp(dir.path() + "/mq/" + gcstat::kMultiqcStats);
  const std::string svg = slurp(dir.path() + "/gc.svg");
  for (const ReadSet& s : sets) {
    const std::regex row(
        std::string("\"") + s.name +
        "\": \\{[^}]*\"vandu_off_curve\": ([0-9.]+), \"vandu_verdict\": \"(\\w+)\"");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stats, m, row)) << s.name << "\n" << stats;
    EXPECT_NEAR(std::stod(m[1]), s.fastqc, 1e-4) << s.name;
    EXPECT_EQ(m[2], s.verdict) << s.name;
    char legend[64];
    std::snprintf(legend, sizeof legend, ", off-curve %.2f %%, %s<", s.fastqc, s.verdict);
    EXPECT_NE(svg.find(std::string(s.name) + ".fq: "), std::string::npos) << s.name;
    EXPECT_NE(svg.find(legend), std::string::npos) << s.name << " " << legend;
  }
}

// Reads of an alignment file on both strands. A read as sequenced has
// `head` first bases of about head_gc % G/C, then bases of about tail_gc %;
// a share `reverse` of the reads lies on the reverse strand (flag 16), its
// SEQ stored reverse complemented.
struct StrandSet {
  const char* name;
  unsigned seed;
  int reads;
  int64_t shortest, longest;  // read lengths, drawn evenly
  int64_t head;
  double head_gc, tail_gc;
  double reverse;
  double fastqc;        // FastQC's deviation for the SAM (and the BAM), percent
  const char* verdict;  // and its verdict
};

struct StrandReads {
  std::string sam;
  std::string fastq, stored;  // FASTQ of the reads as sequenced, and as stored
};

StrandReads strand_reads(const StrandSet& s) {
  std::mt19937 rng(s.seed);
  const auto uniform = [&rng] { return double(rng()) / 4294967296.0; };
  StrandReads out;
  out.sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:" + std::to_string(s.longest + 1000) + "\n";
  for (int r = 0; r < s.reads; ++r) {
    const int64_t length = s.shortest + int64_t(rng() % uint32_t(s.longest - s.shortest + 1));
    std::string read;
    for (int64_t i = 0; i < length; ++i) {
      const double gc = i < s.head ? s.head_gc : s.tail_gc;
      read += uniform() < gc / 100 ? "GC"[rng() % 2] : "AT"[rng() % 2];
    }
    const bool reverse = uniform() < s.reverse;
    std::string stored = read;
    if (reverse) {
      std::reverse(stored.begin(), stored.end());
      for (char& b : stored) b = b == 'A' ? 'T' : b == 'T' ? 'A' : b == 'G' ? 'C' : 'G';
    }
    const std::string name = numbered("r", r), quality(size_t(length), 'I');
    out.sam += name + (reverse ? "\t16" : "\t0") + "\tc1\t1\t60\t" + std::to_string(length) +
               "M\t*\t0\t0\t" + stored + "\t" + quality + "\n";
    out.fastq += "@" + name + "\n" + read + "\n+\n" + quality + "\n";
    out.stored += "@" + name + "\n" + stored + "\n+\n" + quality + "\n";
  }
  return out;
}

// Reverse-strand reads count for the verdict as sequenced, as FastQC counts
// them: their first bases are the stored SEQ's last. The figures are those of
// `fastqc -f sam` and `fastqc -f bam` (0.11.9, the same for both) on exactly
// these reads; their CRAM (which FastQC does not read) and the FASTQ of the
// reads as sequenced give them too. Windows of the user's are of the reads
// as stored.
TEST(GcstatMultiqcRun, VerdictOfReverseStrandReadsIsFastqcs) {
  const std::vector<StrandSet> sets = {
      // Counted as stored, the reverse reads would give 78.3461 fail, 4.4971,
      // 36.9183 fail and 92.4014.
      {"reverse_half", 11, 3000, 150, 150, 100, 30, 70, 0.5, 4.6339, "pass"},
      {"all_reverse", 12, 3000, 250, 250, 100, 45, 15, 1.0, 3.9049, "pass"},
      {"mixed_lengths", 14, 3000, 35, 300, 120, 35, 65, 0.5, 21.1679, "warn"},
      {"long", 15, 400, 1200, 2600, 500, 50, 25, 0.5, 75.4879, "fail"},
      // No reverse reads, or reads counted whole: the same either way.
      {"forward_only", 13, 3000, 150, 150, 100, 30, 70, 0.0, 7.0647, "pass"},
      {"short", 16, 3000, 60, 100, 50, 30, 70, 0.5, 8.1259, "pass"},
  };
  TempDir dir;
  std::vector<std::string> args = {"--multiqc", "mq"};
  std::string convert = "cd '" + dir.path() + "'";
  for (const StrandSet& s : sets) {
    const StrandReads reads = strand_reads(s);
    const std::string name = s.name;
    dir.write(name + ".sam", reads.sam);
    dir.write(name + "_fq.fq", reads.fastq);
    dir.write(name + "_stored.fq", reads.stored);
    convert += " && samtools view -b -o " + name + ".bam " + name + ".sam" +
               " && samtools view -O cram,no_ref=1 -o " + name + ".cram " + name + ".sam";
    for (const char* file : {".sam", ".bam", ".cram", "_fq.fq"}) args.push_back(name + file);
  }
  ASSERT_EQ(std::system(convert.c_str()), 0);
  const Output o = run_gcstat(args, dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string stats = slurp(dir.path() + "/mq/" + gcstat::kMultiqcStats);
  for (const StrandSet& s : sets)
    for (const char* file : {".sam", ".bam", ".cram", "_fq"}) {
      const std::string sample = std::string(s.name) + file;
      const std::regex row(
          "\"" + sample +
          "\": \\{[^}]*\"vandu_off_curve\": ([0-9.]+), \"vandu_verdict\": \"(\\w+)\"");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(stats, m, row)) << sample << "\n" << stats;
      EXPECT_NEAR(std::stod(m[1]), s.fastqc, 1e-4) << sample;
      EXPECT_EQ(m[2], s.verdict) << sample;
    }
  for (const StrandSet& s : sets)
    for (const char* file : {".sam", ".bam", ".cram"}) {
      const Output windows = run_gcstat({"-w", "100", std::string(s.name) + file}, dir.path());
      const Output stored =
          run_gcstat({"-w", "100", std::string(s.name) + "_stored.fq"}, dir.path());
      ASSERT_EQ(windows.status, 0) << windows.err;
      EXPECT_EQ(windows.out, stored.out) << s.name << file;
    }
}

// Beside a QC report of the same reads (FastQC's, with its own "% GC"), the
// general statistics keep our columns apart by their titles and join both on
// one row per sample.
TEST(GcstatMultiqcRun, ColumnsApartFromFastqcsOnTheSameRows) {
  if (std::system("command -v multiqc > /dev/null 2>&1 && command -v fastqc > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "multiqc or fastqc is not installed (scripts/setup.sh installs them)";
  TempDir dir;
  std::mt19937 rng(5);
  ::mkdir((dir.path() + "/run").c_str(), 0777);
  ::mkdir((dir.path() + "/qc").c_str(), 0777);
  const std::vector<std::string> samples = {"S1_R1", "S1_R2"};
  for (const std::string& sample : samples) {
    std::string reads;
    for (int r = 0; r < 500; ++r) {
      std::binomial_distribution<int> gc(100, sample == "S1_R1" ? 0.4 : 0.6);
      std::string bases(100, 'A');
      for (int b = 0, g = gc(rng); b < g; ++b) bases[size_t(b) * 97 % 100] = "GC"[b % 2];
      reads += "@r" + std::to_string(r) + "\n" + bases + "\n+\n" + std::string(100, 'I') + "\n";
    }
    dir.write("run/" + sample + ".fastq.gz", testing_support::gzip(reads));
  }
  const Output o =
      run_gcstat({"--multiqc", "mq", "run/S1_R1.fastq.gz", "run/S1_R2.fastq.gz"}, dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  dir.write("mqc.yaml", "no_version_check: true\n");
  const std::string command = "cd " + dir.path() +
                              " && fastqc -q -o qc run/S1_R1.fastq.gz run/S1_R2.fastq.gz > "
                              "qc.log 2>&1 && multiqc -q --no-ansi -c mqc.yaml -o report mq qc > "
                              "multiqc.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0)
      << slurp(dir.path() + "/qc.log") << slurp(dir.path() + "/multiqc.log");

  // The columns' titles, from the report's data: namespace, key, title.
  const std::string headers = dir.path() + "/headers";
  ASSERT_EQ(
      std::system(("python3 -c 'import json, sys\n"
                   "for h in json.load(open(sys.argv[1]))[\"report_general_stats_headers\"]:\n"
                   "    for k, v in h.items(): print(v[\"namespace\"], k, v[\"title\"], "
                   "sep=\"\\t\")' " +
                   dir.path() + "/report/multiqc_data/multiqc_data.json > " + headers)
                      .c_str()),
      0);
  std::map<std::string, std::string> ours;  // key -> title
  std::set<std::string> theirs;
  for (const auto& row : table(slurp(headers))) {
    ASSERT_EQ(row.size(), 3u);
    if (row[0] == "vandu_gcstat")
      ours[row[1]] = row[2];
    else
      theirs.insert(row[2]);
  }
  EXPECT_EQ(theirs.count("% GC"), 1u) << "FastQC's column is there";
  ASSERT_EQ(ours.size(), 5u);
  for (const auto& [key, title] : ours) {
    EXPECT_EQ(theirs.count(title), 0u) << title;
    EXPECT_NE(title.find("(vandu)"), std::string::npos) << key << ": " << title;
  }
  EXPECT_EQ(ours["vandu_gc_percent"], "GC % (vandu)");

  // One row per sample, holding both reports' GC.
  const auto general = table(slurp(dir.path() + "/report/multiqc_data/multiqc_general_stats.txt"));
  ASSERT_EQ(general.size(), 3u);
  const auto column = [&](const std::string& name) {
    const auto& header = general[0];
    return size_t(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const size_t our_gc = column("vandu_gcstat_mqc-generalstats-vandu_gcstat-vandu_gc_percent");
  const size_t their_gc = column("FastQC_mqc-generalstats-fastqc-percent_gc");
  ASSERT_LT(our_gc, general[0].size());
  ASSERT_LT(their_gc, general[0].size());
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(general[i][0], samples[i - 1]);
    ASSERT_EQ(general[i].size(), general[0].size());
    EXPECT_NEAR(std::stod(general[i][our_gc]), std::stod(general[i][their_gc]), 1.0)
        << general[i][0];
  }
}

}  // namespace

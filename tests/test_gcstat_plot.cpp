// The --plot picture: each kind of SVG checked by parsing and by a real
// renderer, names escaped for XML, and the picture beside a run's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gcstat/writers/plot.h"
#include "gcstat_support.h"
#include "support.h"

using testing_support::data_path;
using testing_support::Output;
using testing_support::run_gcstat;
using testing_support::slurp;
using testing_support::TempDir;

namespace {

// ------------------------------------------------------------ SVG

std::string run_svg_check(const TempDir& dir, const std::string& svg) {
  const std::string path = dir.write("plot.svg", svg);
  const std::string cmd = "python3 " + testing_support::data_path("../svg_series.py") + " " + path +
                          " > " + dir.path() + "/check 2>&1";
  const int status = std::system(cmd.c_str());
  return slurp(dir.path() + "/check") +
         (status == 0 ? "" : "(status " + std::to_string(status) + ")");
}

// The legend names each file as MultiQC names its sample; its tooltip gives
// the whole path.
TEST(GcstatPlot, WellFormedSvgWithOneSeriesPerFile) {
  std::vector<gcstat::PlotSeries> series(5);
  series[0].file = "bins/a.fa";
  series[0].distribution.add(1, 1);
  series[0].distribution.add(2, 3);
  series[0].distribution.add(3, 2);
  series[1].file = "R&D <\"reads\">.fq";  // markup in a name
  series[1].distribution.add(1, 1);       // one record: no spread, no curve
  series[2].file = std::string("bad\x01utf8\xff.fa");
  series[3].file = "cut.fq.gz";
  series[3].distribution.add(1, 3);
  series[3].failure = "truncated gzip data";
  series[4].file = "runs/b.tar.xz:g/S7.fa.gz";
  series[4].member_at = 14;
  series[4].failure = "truncated xz data";
  TempDir dir;
  EXPECT_EQ(run_svg_check(dir, gcstat::render_svg(series)),
            "root {http://www.w3.org/2000/svg}svg\n"
            "title GC content of the records, per file\n"
            // records of 2 and 5 bases stand for wide intervals: far from a curve
            "series\tbins/a.fa\t101\t101\ta: 3 records, mean 50.00 %, mode 31 %, "
            "off-curve 29.29 %, warn\tbins/a.fa: 3 records, mean 50.00 %, mode 31 %, "
            "off-curve 29.29 %, warn\n"
            // the whole record at the fullest bin, against its share over 25 ... 75 %
            "series\tR&D <\"reads\">.fq\t101\t101\tR&D <\"reads\">: 1 records, mean 50.00 %, "
            "mode 26 %, off-curve 100.00 %, fail\tR&D <\"reads\">.fq: 1 records, mean 50.00 %, "
            "mode 26 %, off-curve 100.00 %, fail\n"
            "series\tbad\xEF\xBF\xBDutf8\xEF\xBF\xBD.fa\t0\t0\tbad\xEF\xBF\xBDutf8\xEF\xBF\xBD: "
            "no record with A, C, G or T\tbad\xEF\xBF\xBDutf8\xEF\xBF\xBD.fa: "
            "no record with A, C, G or T\n"
            "series\tcut.fq.gz\t0\t0\tcut: not read to its end (truncated gzip data)\t"
            "cut.fq.gz: not read to its end (truncated gzip data)\n"
            "series\truns/b.tar.xz:g/S7.fa.gz\t0\t0\tb.tar:S7: not read to its end (truncated xz "
            "data)\truns/b.tar.xz:g/S7.fa.gz: not read to its end (truncated xz data)\n");
}

TEST(GcstatPlot, SharesArePlottedAgainstTheYAxis) {
  // One file with 3 of 4 reads of 150 bases at 40 % and 1 at 60 %: the
  // line's highest point is the 75 % share, at x = 40 %, and lies inside the
  // plot area.
  std::vector<gcstat::PlotSeries> series(1);
  series[0].file = "f.fa";
  for (int i = 0; i < 3; ++i) series[0].distribution.add(60, 90);
  series[0].distribution.add(90, 60);
  const std::string svg = gcstat::render_svg(series);
  const size_t at = svg.find("class=\"share\"");
  ASSERT_NE(at, std::string::npos);
  const size_t start = svg.find("points=\"", at) + 8;
  std::istringstream points(svg.substr(start, svg.find('"', start) - start));
  std::vector<std::pair<double, double>> xy;
  for (std::string p; points >> p;) {
    xy.emplace_back(std::stod(p.substr(0, p.find(','))), std::stod(p.substr(p.find(',') + 1)));
  }
  ASSERT_EQ(xy.size(), 101u);
  size_t top = 0;
  for (size_t i = 0; i < xy.size(); ++i)
    if (xy[i].second < xy[top].second) top = i;
  EXPECT_EQ(top, 40u);
  // The x positions are evenly spaced and increasing; the zero shares lie on one line.
  EXPECT_NEAR(xy[100].first - xy[0].first, 100 * (xy[1].first - xy[0].first), 1e-6);
  EXPECT_EQ(xy[0].second, xy[99].second);
  EXPECT_LT(xy[60].second, xy[0].second);
  EXPECT_GT(xy[60].second, xy[40].second);
}

// The width and height of a PNG, from its header.
std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  return {be32(16), be32(20)};
}

// Every kind of picture, drawn by a real SVG renderer: lines for a few files
// (of records or of windows), a heat map for many, its rows in argument order
// and its size bounded at 100 and at 1,000 files.
TEST(GcstatPlot, EveryKindRendersInABoundedPicture) {
  if (std::system("command -v rsvg-convert > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "rsvg-convert is not installed (scripts/setup.sh installs it)";
  struct Kind {
    size_t files;
    gcstat::PlotOf of;
    const char* title;
  };
  const Kind kinds[] = {
      {3, gcstat::PlotOf::records, "GC content of the records, per file"},
      {10, gcstat::PlotOf::windows, "GC content of the windows, per file"},
      {11, gcstat::PlotOf::records, "GC content of the records, per file"},
      {100, gcstat::PlotOf::records, "GC content of the records, per file"},
      {1000, gcstat::PlotOf::windows, "GC content of the windows, per file"},
  };
  std::mt19937 rng(3);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.files);
    std::vector<gcstat::PlotSeries> series(k.files);
    for (size_t f = 0; f < k.files; ++f) {
      series[f].file = "sample_" + std::to_string(f) + ".fq.gz";
      std::binomial_distribution<int64_t> gc(150, 0.3 + 0.4 * double(f) / double(k.files));
      for (int r = 0; r < 200; ++r) {
        const int64_t g = gc(rng);
        series[f].distribution.add(g, 150 - g);
      }
    }
    series[1].failure = "truncated gzip data";
    TempDir dir;
    const std::string svg = gcstat::render_svg(series, k.of);
    const std::string report = run_svg_check(dir, svg);
    std::istringstream lines(report);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "root {http://www.w3.org/2000/svg}svg");
    std::getline(lines, line);
    EXPECT_EQ(line, std::string("title ") + k.title);
    size_t i = 0, labels = 0;
    while (std::getline(lines, line)) {
      std::vector<std::string> fields;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
      ASSERT_GE(fields.size(), 4u) << line;
      EXPECT_EQ(fields[0], k.files <= gcstat::kMostLines ? "series" : "row") << line;
      EXPECT_EQ(fields[1], series[i].file) << line;  // in argument order
      if (fields[0] == "row") {
        if (i == 1)
          EXPECT_EQ(fields[2], "0") << "an unread file has no cells";
        else
          EXPECT_GT(std::stoi(fields[2]), 0) << line;
        labels += fields[3] != "-";
      }
      ++i;
    }
    EXPECT_EQ(i, k.files);
    if (k.files > gcstat::kMostLines) {
      EXPECT_GE(labels, std::min<size_t>(k.files, 40));  // named rows down the whole map
      EXPECT_LE(labels, 80u);                            // never overlapping
    }
    const std::string path = dir.write("p.svg", svg);
    ASSERT_EQ(std::system(("rsvg-convert -o " + dir.path() + "/p.png " + path).c_str()), 0);
    const auto [width, height] = png_size(slurp(dir.path() + "/p.png"));
    EXPECT_GT(width, 0u);
    EXPECT_LE(width, 1000u);
    EXPECT_LE(height, 1000u);
  }
}

// The heat map of a batch of genomes whose names share a long head (an
// archive's path, a directory, an accession's prefix): every label shown
// names its own genome.
TEST(GcstatPlot, HeatMapLabelsNameEachGenomeOfABatch) {
  std::vector<gcstat::PlotSeries> series(300);
  const std::string archive = "/data/assemblies/refseq/batch_0042.tar.xz";
  for (size_t f = 0; f < series.size(); ++f) {
    char member[96];
    std::snprintf(member, sizeof member, "genomes/GCF_%09zu.1_ASM%zuv1_genomic.fna.gz",
                  1405 + 7919 * f, 37 * f);
    series[f].file = archive + ":" + member;
    series[f].member_at = archive.size() + 1;
    series[f].distribution.add(int64_t(40 + f % 20), 60);
  }
  TempDir dir;
  std::istringstream lines(run_svg_check(dir, gcstat::render_svg(series)));
  std::set<std::string> labels;
  size_t rows = 0;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (fields.empty() || fields[0] != "row") continue;
    ASSERT_EQ(fields.size(), 4u) << line;
    EXPECT_EQ(fields[1], series[rows++].file);
    if (fields[3] == "-") continue;
    // GCF_000001405.1_ASM0v1_genomic: the member's name without extensions
    EXPECT_NE(fields[1].find(":genomes/" + fields[3] + ".fna.gz"), std::string::npos) << line;
    EXPECT_TRUE(labels.insert(fields[3]).second) << "two rows labelled " << fields[3];
  }
  EXPECT_EQ(rows, series.size());
  EXPECT_GE(labels.size(), 40u);
}

struct EscapeCase {
  std::string in, out;
};

TEST(GcstatPlot, NamesAreEscapedForXml) {
  const EscapeCase cases[] = {
      {"plain.fa", "plain.fa"},
      {"a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d&apos;"},
      {"caf\xC3\xA9.fa", "caf\xC3\xA9.fa"},                      // UTF-8 kept
      {"\xF0\x9F\xA7\xAC", "\xF0\x9F\xA7\xAC"},                  // four bytes kept
      {"tab\there", "tab\xEF\xBF\xBDhere"},                      // controls replaced
      {"\xff", "\xEF\xBF\xBD"},                                  // not UTF-8
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
      {"\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+FFFF is no XML character
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(gcstat::xml_escape(c.in), c.out) << c.in;
}

// ------------------------------------------------------------ the plot

TEST(GcstatPlotRun, OneSeriesPerFileBesideTheTable) {
  TempDir dir;
  std::string reads;
  for (int r = 0; r < 40; ++r) {
    const int gc = 10 + r % 7;
    reads += "@r" + std::to_string(r) + "\n" + std::string(size_t(gc), 'G') +
             std::string(size_t(40 - gc), 'A') + "\n+\n" + std::string(40, 'I') + "\n";
  }
  dir.write("reads.fq", reads);
  // reads.fq: 6 records at each of 25, 27.5, 30, 32.5, 35 % and 5 at 37.5 and
  // 40 %: mean 1287.5 / 40 = 32.1875, population sd 4.9113. two_records.fa:
  // ACG (66.67 %) and TT (0 %): mean 33.33, sd 33.33.
  const std::string svg = dir.path() + "/gc.svg";
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-r"}, {"-H"}, {"-w", "10"}}) {
    std::vector<std::string> args = mode;
    for (const std::string& f :
         {dir.path() + "/reads.fq", std::string("two_records.fa"), std::string("missing.fa")}) {
      args.push_back(f);
    }
    std::vector<std::string> plotted = args;
    plotted.insert(plotted.begin(), {"--plot", svg});
    const Output with = run_gcstat(plotted, data_path(""));
    const Output without = run_gcstat(args, data_path(""));
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(with.err, without.err);
    EXPECT_EQ(with.status, 1);
    const std::string report = run_svg_check(dir, slurp(svg));
    if (mode.size() == 2 && mode[0] == "-w") {  // the distribution of the windows
      // No curve and no verdict: windows are no reads.
      EXPECT_NE(report.find("title GC content of the windows, per file\n"), std::string::npos);
      EXPECT_NE(report.find("/reads.fq\t101\t0\treads: 160 windows, mean 32.19 %, mode 1 %\t" +
                            dir.path() + "/reads.fq: 160 windows, mean 32.19 %, mode 1 %\n"),
                std::string::npos)
          << report;
      EXPECT_NE(report.find("\ttwo_records.fa\t101\t0\ttwo_records: 2 windows, mean 33.33 %, "
                            "mode 1 %\ttwo_records.fa: 2 windows, mean 33.33 %, mode 1 %\n"),
                std::string::npos)
          << report;
      continue;
    }
    EXPECT_EQ(
        report,
        "root {http://www.w3.org/2000/svg}svg\n"
        "title GC content of the records, per file\n"
        "series\t" +
            dir.path() +
            "/reads.fq\t101\t101\t"
            // FastQC 0.11.9 on the same reads (two_records as FASTQ): 35.22 and 86.01 %
            "reads: 40 records, mean 32.19 %, mode 25 %, off-curve 35.22 %, fail\t" +
            dir.path() +
            "/reads.fq: 40 records, mean 32.19 %, mode 25 %, off-curve 35.22 %, fail\n"
            "series\ttwo_records.fa\t101\t101\ttwo_records: 2 records, mean 33.33 %, mode 1 %, "
            "off-curve 86.01 %, fail\ttwo_records.fa: 2 records, mean 33.33 %, mode 1 %, "
            "off-curve 86.01 %, fail\n"
            "series\tmissing.fa\t0\t0\tmissing: not read to its end (No such file or "
            "directory)\tmissing.fa: not read to its end (No such file or directory)\n");
  }
}

}  // namespace

// How the --plot picture names files and tells their lines apart: the heat
// map's row labels and the line colours of neighbouring files.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "gcstat/writers/names.h"
#include "gcstat/writers/plot.h"

namespace {

struct LabelCase {
  std::string archive;  // empty: `member` is a file of its own
  std::string member;
  size_t most;
  std::string label;
};

// What tells rows apart stays: the file's own name before where it is, the
// extensions before the place, the place's middle before the place, and a
// name's middle last.
const LabelCase kLabelCases[] = {
    {"", "S1.fa", 20, "S1.fa"},
    {"", "-", 20, "stdin"},
    {"", "run/S1_R1.fq.gz", 20, "S1_R1.fq.gz (run)"},
    {"", "/S1.fa", 20, "S1.fa (/)"},
    {"", "./S1.fa", 20, "S1.fa"},
    {"batch.tar.xz", "S1.fa", 20, "S1.fa (batch.tar.xz)"},
    {"batch.tar.xz", "g/S1.fa", 30, "S1.fa (batch.tar.xz:g)"},
    {"d/batch.tar", "S1.fa", 30, "S1.fa (d/batch.tar)"},  // the archive's '/' is no member's
    {"-", "g/S1.fa", 20, "S1.fa (-:g)"},
    // extensions first
    {"", "runs/2026/S1_R1.fastq.gz", 20, "S1_R1 (runs/2026)"},
    // then the place's middle, more of its end than of its head
    {"", "/data/project/runs/S1_R1.fq.gz", 20,
     "S1_R1 (/dat\xE2\x80\xA6"
     "ct/runs)"},
    {"/data/batches/b42.tar.xz", "genomes/S1.fa", 24, "S1 (/data/\xE2\x80\xA6r.xz:genomes)"},
    // then the place, when too little of it would stay
    {"", "/data/project/Sample_0001_R1.fq", 20, "Sample_0001_R1"},
    {"", "/data/project/runs/S1_R1.fq.gz", 19, "S1_R1"},
    // a genome of a batch of many: the accession whole
    {"/data/batches/batch_0042.tar.xz", "genomes/GCF_000123456.1_ASM12345v1_genomic.fna.gz", 38,
     "GCF_000123456.1_ASM12345v1_genomic"},
    // a name too long alone: its middle, whole characters of UTF-8 kept
    {"", "dir/a_very_long_file_name_without_place.txt", 20, "a_very_lon\xE2\x80\xA6place.txt"},
    {"", "donn\xC3\xA9\x65s_s\xC3\xA9quen\xC3\xA7\x61ge_tr\xC3\xA8s_longues.fa", 12,
     "donn\xC3\xA9\x65\xE2\x80\xA6ngues"},
    {"", "GCF_000123456.1_ASM12345v1_genomic.fna.gz", 1, "\xE2\x80\xA6"},
};

TEST(PlotNames, RowLabelsKeepWhatTellsRowsApart) {
  for (const LabelCase& c : kLabelCases) {
    gcstat::PlotSeries s;
    s.file = c.archive.empty() ? c.member : c.archive + ":" + c.member;
    s.member_at = c.archive.empty() ? 0 : c.archive.size() + 1;
    EXPECT_EQ(gcstat::row_label(s, c.most), c.label) << s.file;
  }
}

// ------------------------------------------------------------ legend names

struct LegendCase {
  const char* name;
  // Each series: its file, and for an archive's member where MEMBER begins.
  std::vector<std::pair<std::string, size_t>> series;
  std::vector<std::string> legend;
};

// Files of one sample name are named by their own name and place, cut no
// further than keeps them apart; the others keep their sample name.
const LegendCase kLegendCases[] = {
    {"unique_names_are_samples",
     {{"run/S1_R1.fq.gz", 0}, {"run/S1_R2.fq.gz", 0}},
     {"S1_R1", "S1_R2"}},
    {"one_name_in_two_folders", {{"d1/S.fq", 0}, {"d2/S.fq", 0}}, {"S.fq (d1)", "S.fq (d2)"}},
    {"one_name_in_three_folders",
     {{"d1/S.fq", 0}, {"d2/S.fq", 0}, {"d3/S.fq", 0}},
     {"S.fq (d1)", "S.fq (d2)", "S.fq (d3)"}},
    {"a_unique_name_among_them",
     {{"d1/S.fq", 0}, {"T.fq", 0}, {"d2/S.fq", 0}},
     {"S.fq (d1)", "T", "S.fq (d2)"}},
    {"two_names_each_twice",
     {{"a/S.fq", 0}, {"a/T.fq", 0}, {"b/S.fq", 0}, {"b/T.fq", 0}},
     {"S.fq (a)", "T.fq (a)", "S.fq (b)", "T.fq (b)"}},
    {"extensions_tell_them_apart", {{"d/S.fq", 0}, {"d/S.fq.gz", 0}}, {"S.fq (d)", "S.fq.gz (d)"}},
    {"a_member_and_a_file",
     {{"batch.tar:A.fa", 10}, {"batch.tar:A.fa", 0}},
     {"A.fa (batch.tar)", "batch.tar:A.fa"}},
    {"members_of_two_folders",
     {{"b.tar.xz:g/A.fa", 9}, {"b.tar.xz:h/A.fa", 9}},
     {"A.fa (b.tar.xz:g)", "A.fa (b.tar.xz:h)"}},
    {"standard_input_and_a_file_named_stdin",
     {{"-", 0}, {"x/stdin.fq", 0}},
     {"stdin", "stdin.fq (x)"}},
    // Places cut in their middle would read alike: whole.
    {"places_alike_once_cut",
     {{"/data/projects/2026/run1/lane_1/sample/filtered/trimmed/S.fq", 0},
      {"/data/projects/2026/run2/lane_1/sample/filtered/trimmed/S.fq", 0}},
     {"S.fq (/data/projects/2026/run1/lane_1/sample/filtered/trimmed)",
      "S.fq (/data/projects/2026/run2/lane_1/sample/filtered/trimmed)"}},
    // Long places that differ where the cut keeps them.
    {"places_apart_once_cut",
     {{"/data/projects/2026/runs/lane_1/sample/filtered/r1/S.fq", 0},
      {"/data/projects/2026/runs/lane_1/sample/filtered/r2/S.fq", 0}},
     {"S (/data/projects\xE2\x80\xA6uns/lane_1/sample/filtered/r1)",
      "S (/data/projects\xE2\x80\xA6uns/lane_1/sample/filtered/r2)"}},
};

TEST(PlotNames, LegendNamesTellFilesOfOneSampleNameApart) {
  for (const LegendCase& c : kLegendCases) {
    std::vector<gcstat::PlotSeries> series;
    for (const auto& [file, member_at] : c.series) {
      series.emplace_back();
      series.back().file = file;
      series.back().member_at = member_at;
    }
    EXPECT_EQ(gcstat::legend_names(series), c.legend) << c.name;
  }
}

// The picture's legend is written with those names.
TEST(PlotNames, TheLegendShowsThem) {
  std::vector<gcstat::PlotSeries> series(2);
  series[0].file = "d1/S.fq";
  series[1].file = "d2/S.fq";
  const std::string svg = gcstat::render_svg(series);
  for (const char* name : {"d1", "d2"}) {
    const std::string legend = std::string("fill=\"black\">S.fq (") + name + "): ";
    EXPECT_NE(svg.find(legend), std::string::npos) << legend << "\n" << svg;
  }
}

// ------------------------------------------------------------ colours

using Rgb = std::array<double, 3>;  // linear RGB, 0 ... 1
using Lab = std::array<double, 3>;

Rgb linear(const char* hex) {
  unsigned rgb = 0;
  EXPECT_EQ(std::sscanf(hex, "#%6x", &rgb), 1) << hex;
  Rgb out{};
  for (int i = 0; i < 3; ++i) {
    const double c = double((rgb >> (16 - 8 * i)) & 0xFF) / 255;
    out[size_t(i)] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  return out;
}

// How a dichromat sees a colour (Machado, Oliveira and Fernandes 2009, full
// severity, on linear RGB).
enum class Vision { normal, deuteranopia, protanopia, tritanopia };
Rgb seen(const Rgb& c, Vision v) {
  static const double kMatrices[3][3][3] = {
      {{0.367322, 0.860646, -0.227968},
       {0.280085, 0.672501, 0.047413},
       {-0.011820, 0.042940, 0.968881}},
      {{0.152286, 1.052583, -0.204868},
       {0.114503, 0.786281, 0.099216},
       {-0.003882, -0.048116, 1.051998}},
      {{1.255528, -0.076749, -0.178779},
       {-0.078411, 0.930809, 0.147602},
       {0.004733, 0.691367, 0.303900}},
  };
  if (v == Vision::normal) return c;
  const auto& m = kMatrices[int(v) - 1];
  Rgb out{};
  for (size_t i = 0; i < 3; ++i)
    out[i] = std::clamp(m[i][0] * c[0] + m[i][1] * c[1] + m[i][2] * c[2], 0.0, 1.0);
  return out;
}

Lab lab(const Rgb& c) {
  const double x = (0.4124564 * c[0] + 0.3575761 * c[1] + 0.1804375 * c[2]) / 0.95047;
  const double y = 0.2126729 * c[0] + 0.7151522 * c[1] + 0.0721750 * c[2];
  const double z = (0.0193339 * c[0] + 0.1191920 * c[1] + 0.9503041 * c[2]) / 1.08883;
  auto f = [](double t) {
    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
  };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double degrees(double radians) { return radians * 180 / M_PI; }
double radians(double degrees) { return degrees * M_PI / 180; }

// CIEDE2000 colour difference (Sharma, Wu and Dalal 2005).
double delta_e(const Lab& p, const Lab& q) {
  const double c1 = std::hypot(p[1], p[2]), c2 = std::hypot(q[1], q[2]);
  const double c7 = std::pow((c1 + c2) / 2, 7);
  const double g = 0.5 * (1 - std::sqrt(c7 / (c7 + std::pow(25.0, 7))));
  const double a1 = (1 + g) * p[1], a2 = (1 + g) * q[1];
  const double c1p = std::hypot(a1, p[2]), c2p = std::hypot(a2, q[2]);
  auto hue = [](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    const double h = degrees(std::atan2(b, a));
    return h < 0 ? h + 360 : h;
  };
  const double h1 = hue(p[2], a1), h2 = hue(q[2], a2);
  const double dl = q[0] - p[0], dc = c2p - c1p;
  double dh = 0;
  if (c1p * c2p != 0) {
    dh = h2 - h1;
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
  }
  const double dhh = 2 * std::sqrt(c1p * c2p) * std::sin(radians(dh / 2));
  const double lm = (p[0] + q[0]) / 2, cm = (c1p + c2p) / 2;
  double hm = h1 + h2;
  if (c1p * c2p != 0) {
    if (std::abs(h1 - h2) <= 180)
      hm = (h1 + h2) / 2;
    else
      hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
  }
  const double t = 1 - 0.17 * std::cos(radians(hm - 30)) + 0.24 * std::cos(radians(2 * hm)) +
                   0.32 * std::cos(radians(3 * hm + 6)) - 0.20 * std::cos(radians(4 * hm - 63));
  const double theta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
  const double cm7 = std::pow(cm, 7);
  const double rc = 2 * std::sqrt(cm7 / (cm7 + std::pow(25.0, 7)));
  const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
  const double sc = 1 + 0.045 * cm, sh = 1 + 0.015 * cm * t;
  const double rt = -std::sin(radians(2 * theta)) * rc;
  return std::sqrt(std::pow(dl / sl, 2) + std::pow(dc / sc, 2) + std::pow(dhh / sh, 2) +
                   rt * (dc / sc) * (dhh / sh));
}

double distance(const char* a, const char* b, Vision v) {
  return delta_e(lab(seen(linear(a), v)), lab(seen(linear(b), v)));
}

// The measure itself: the published CIEDE2000 test pairs, and colours that
// dichromats confuse seen as close only by them.
TEST(PlotColours, TheMeasureIsCiede2000AndTheSimulationConfuses) {
  struct Pair {
    Lab p, q;
    double expected;
  };
  const Pair pairs[] = {
      {{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
      {{50, 0, 0}, {50, -1, 2}, 2.3669},
      {{50, 2.5, 0}, {50, 0, -2.5}, 4.3065},
      {{50, 2.5, 0}, {73, 25, -18}, 27.1492},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
      {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
  };
  for (const Pair& p : pairs) EXPECT_NEAR(delta_e(p.p, p.q), p.expected, 1e-4);
  EXPECT_GT(distance("#CC3300", "#669900", Vision::normal), 50);  // red and green
  EXPECT_LT(distance("#CC3300", "#669900", Vision::deuteranopia), 10);
  EXPECT_GT(distance("#FF0000", "#666600", Vision::normal), 40);  // red and dark olive
  EXPECT_LT(distance("#FF0000", "#666600", Vision::protanopia), 5);
  EXPECT_NEAR(distance("#FFFFFF", "#000000", Vision::tritanopia), 100, 1e-3);
}

// Files next to each other in the legend (a sample's R1 and R2) get colours
// far apart, for every number of files a line plot draws, with normal vision
// and with each dichromacy; the two of a pair alone farther still.
TEST(PlotColours, NeighboursInTheLegendAreFarApart) {
  struct Floor {
    Vision vision;
    double neighbours, pair_alone;
  };
  // CIEDE2000 of about 10 is told apart at a glance in lines side by side;
  // the qualitative set's closest two are 12 apart under deuteranopia, so the
  // order decides. Tritanopia is rare: a lower floor.
  const Floor floors[] = {{Vision::normal, 40, 45},
                          {Vision::deuteranopia, 30, 45},
                          {Vision::protanopia, 30, 45},
                          {Vision::tritanopia, 20, 20}};
  for (size_t files = 2; files <= gcstat::kMostLines; ++files) {
    for (size_t i = 0; i + 1 < files; ++i) {
      const char* a = gcstat::line_colour(i);
      const char* b = gcstat::line_colour(i + 1);
      for (const Floor& f : floors)
        EXPECT_GE(distance(a, b, f.vision), files == 2 ? f.pair_alone : f.neighbours)
            << files << " files: " << a << " beside " << b << ", vision " << int(f.vision);
    }
  }
  // Every line has a colour of its own, and none is lost on the white page.
  for (size_t i = 0; i < gcstat::kMostLines; ++i) {
    for (size_t k = 0; k < i; ++k) EXPECT_STRNE(gcstat::line_colour(i), gcstat::line_colour(k));
    EXPECT_GE(distance(gcstat::line_colour(i), "#FFFFFF", Vision::normal), 20)
        << gcstat::line_colour(i);
  }
}

}  // namespace

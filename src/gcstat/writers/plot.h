// The --plot picture: every file's GC distribution (of its records, or with
// -w of its windows) as one self-contained SVG (no script, no external
// resource). Up to kMostLines files: x is the GC percent, y the share of the
// file's records at each whole percent, one solid line per file in colours
// told apart with any common colour-vision deficiency, its normal curve
// dashed, and a legend entry per file named as its MultiQC sample, or by its
// name and place when files share a sample name (legend_names) (records,
// mean, mode, FastQC's off-curve share and verdict; windows: no curve,
// windows, mean, mode; the whole path in its tooltip); each file is one
// <g class="series">. More files: a heat map, one <g class="row"> per file in
// argument order, in a picture of bounded size, labelled by row_label
// (names.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gcstat/distribution.h"

namespace gcstat {

struct PlotSeries {
  std::string file;      // as given on the command line; ARCHIVE:MEMBER for an archive's member
  size_t member_at = 0;  // > 0: where MEMBER begins in `file`
  GcDistribution distribution;
  // Non-empty: the file could not be read to its end; the legend says why and
  // no line is drawn.
  std::string failure;
  int64_t gc = 0, acgt = 0;  // the file's totals, once read
  double gc_percent = -1;    // >= 0: the GC percent to show in place of gc / acgt's
};

enum class PlotOf { records, windows };
inline constexpr size_t kMostLines = 10;

std::string render_svg(const std::vector<PlotSeries>& series, PlotOf of = PlotOf::records);

// The colour ("#RRGGBB") of the line of the file at `index` (from 0) in a
// picture of up to kMostLines files.
const char* line_colour(size_t index);

// `text` made safe inside an XML attribute or element: markup characters as
// entities, control characters and bytes that are not UTF-8 as U+FFFD.
std::string xml_escape(const std::string& text);

}  // namespace gcstat

// The --plot picture: the per-record GC distribution of every file as one
// self-contained SVG (no script, no external resource). x is the GC percent,
// y the share of the file's records at each whole percent; one solid line per
// file, with a dashed normal curve of the same mean and standard deviation,
// and a legend entry naming the file. Each file is one <g class="series">.
#pragma once

#include <string>
#include <vector>

#include "gcstat/distribution.h"

namespace gcstat {

struct PlotSeries {
  std::string file;  // as given on the command line
  GcDistribution distribution;
  // Non-empty: the file could not be read to its end; the legend says why and
  // no line is drawn.
  std::string failure;
};

std::string render_svg(const std::vector<PlotSeries>& series);

// `text` made safe inside an XML attribute or element: markup characters as
// entities, control characters and bytes that are not UTF-8 as U+FFFD.
std::string xml_escape(const std::string& text);

}  // namespace gcstat

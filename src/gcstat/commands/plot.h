// vandu_gcstat plot: the picture and MultiQC files from the histogram tables
// of earlier runs, checked whole first; files written whole or not at all.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "gcstat/options.h"

namespace gcstat {

struct PlotOptions {
  std::string plot;     // -o FILE.svg
  std::string multiqc;  // --multiqc DIR
  std::vector<std::string> tables;
};

// args excludes the program's name and the command's.
std::variant<PlotOptions, Exit> parse_plot_options(const std::vector<std::string>& args);

// Returns the exit status: 0, or 1 when a table is refused or an output
// cannot be written.
int plot(const PlotOptions& options);

}  // namespace gcstat

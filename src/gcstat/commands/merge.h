// vandu_gcstat merge and vandu_gcstat plot: tables written by earlier runs
// (shards of one set of files) read back, without the sequence data.
//  merge TABLE...   per-file, per-record and window tables concatenated
//                   under one header; histograms kept per file or, with
//                   --sum, summed into one distribution named "all".
//  plot TABLE...    the picture and MultiQC files from histogram tables
//                   (plot.h).
// Every table is checked whole before anything is written, and files are
// written whole or not at all; a bad table is named with its line.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "gcstat/commands/plot.h"
#include "gcstat/options.h"

namespace gcstat {

struct MergeOptions {
  std::string output;  // -o; empty: standard output (FILE.gz: BGZF)
  bool sum = false;    // --sum: histograms summed into one
  std::vector<std::string> tables;
};

// args excludes the program's name and the command's.
std::variant<MergeOptions, Exit> parse_merge_options(const std::vector<std::string>& args);

// Returns the exit status: 0, or 1 when a table is refused or an output
// cannot be written.
int merge(const MergeOptions& options);

}  // namespace gcstat

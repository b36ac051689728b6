// --multiqc DIR: custom-content files that MultiQC picks up from DIR, so that a
// run's GC distributions join the report users already read for the same
// samples: a line graph of every file's distribution and a general-statistics
// table. Samples are named as QC reports name them (sample_name, names.h),
// from the file's base name without the sequence and compression extensions.
#pragma once

#include <string>
#include <vector>

#include "gcstat/writers/names.h"
#include "gcstat/writers/plot.h"
#include "gcstat/writers/sink.h"

namespace gcstat {

// The two files' names in DIR and their text (JSON, which MultiQC reads as
// custom content by the _mqc suffix).
inline constexpr const char* kMultiqcDistribution = "vandu_gcstat_gc_distribution_mqc.json";
inline constexpr const char* kMultiqcStats = "vandu_gcstat_general_stats_mqc.json";
// Their paths in `dir` (none for an empty `dir`).
inline std::vector<std::string> multiqc_files(const std::string& dir) {
  if (dir.empty()) return {};
  return {dir + "/" + kMultiqcDistribution, dir + "/" + kMultiqcStats};
}
std::string multiqc_distribution(const std::vector<PlotSeries>& series, PlotOf of);
std::string multiqc_stats(const std::vector<PlotSeries>& series, PlotOf of);

// Both files into `dir` (made if missing), each written whole; false after
// saying why not on `err`.
[[nodiscard]] bool write_multiqc(const std::string& dir, const std::vector<PlotSeries>& series,
                                 PlotOf of, Sink& err);

}  // namespace gcstat

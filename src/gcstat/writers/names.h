// How a file is named where there is little room: the sample name that
// MultiQC's report and the line plot's legend give it, and the label of its
// row in the heat map. The whole name stays in the tables, the SVG's
// data-file attributes and its tooltips.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gcstat/writers/plot.h"

namespace gcstat {

// "runs/A_R1.fastq.gz" -> "A_R1"; "-" -> "stdin".
std::string sample_name(const std::string& path);
// A series' sample: its file's, or for an archive's member the archive's and
// the member's joined by ':' ("batch.tar.xz:g/A.fa.gz" -> "batch.tar:A").
std::string sample_name(const PlotSeries& series);

// The line plot's legend name of each series: its sample name, unless another
// series has that sample name too; then each of those is named by its
// row_label of at most kLegendChars characters ("S.fq (d1)", "S.fq (d2)";
// "A.fa (batch.tar)" for a member beside the file "batch.tar:A.fa"), or by
// its whole row_label when cutting would leave two of them alike.
inline constexpr size_t kLegendChars = 48;
std::vector<std::string> legend_names(const std::vector<PlotSeries>& series);

// A heat-map row's label of at most `most` characters (of UTF-8), made of what
// tells files apart first: the file's own name (a member's, without its
// archive), then in parentheses where it is (its directory; for a member its
// archive and the member's directory): "S1.fa.gz (batch.tar.xz:g)". When that
// is too long, the name loses its sequence and compression extensions
// ("S1 (batch.tar.xz:g)"), then the place is cut in its middle, more of its
// end kept ("S1 (/data….tar.xz:g)"), and left out when only a few of its
// characters would stay; a name too long alone is cut in its middle.
std::string row_label(const PlotSeries& series, size_t most);

// The length of the UTF-8 sequence that `s` (n > 0 bytes) begins with: a
// lead byte and its continuation bytes, no overlong form, no surrogate,
// nothing past U+10FFFF; 0 when it begins with none.
size_t utf8_length(const unsigned char* s, size_t n);

// `text` of at most `most` characters (of UTF-8): when it is longer, its head
// (`head_share` of the characters kept) and its tail around "…".
std::string cut_middle(const std::string& text, size_t most, double head_share = 0.5);

}  // namespace gcstat

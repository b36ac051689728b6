// The MultiQC custom-content files: the distributions' line graph and the
// general-statistics columns, each file written whole into DIR.
#include "gcstat/writers/multiqc.h"

#include "gcstat/messages.h"
#include "gcstat/writers/names.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace gcstat {
namespace {

// `text` as a JSON string: quote, backslash and control characters escaped,
// and each byte that begins no UTF-8 sequence as U+FFFD, so that the file is
// JSON (UTF-8) whatever bytes a name holds.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  // The loop header has no increment because each branch advances i itself: by one past a bad
  // byte, by the whole sequence otherwise.
  for (size_t i = 0; i < text.size();) {
    const unsigned char u = s[i];
    const size_t length = utf8_length(s + i, text.size() - i);
    // Only the one bad byte is replaced, so the bytes after it are examined afresh: E2 41 gives
    // U+FFFD and then "A". A sequence cut short by the end of the text also has length 0, since
    // utf8_length is told how many bytes remain.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // These tests look at the first byte alone, which is enough: a quote, backslash or control
    // character is a whole one-byte sequence, and lead bytes of longer ones are 0xC2 or more.
    if (u == '"' || u == '\\') {
      out += '\\';
      out += char(u);
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

const char* unit(PlotOf of) { return of == PlotOf::windows ? "windows" : "records"; }

// "records" -> "Records".
std::string title(std::string word) {
  // The word is a copy, so the caller's text is untouched; an empty word, or one not starting with
  // a to z, comes back as it is.
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = char(word[0] - 'a' + 'A');
  return word;
}

}  // namespace

std::string multiqc_distribution(const std::vector<PlotSeries>& series, PlotOf of) {
  std::string json = "{\n";
  json += "  \"id\": \"vandu_gcstat_gc_distribution\",\n";
  json += "  \"section_name\": \"GC distribution (vandu_gcstat)\",\n";
  json += std::string("  \"description\": \"Share of each file's ") + unit(of) +
          " at each GC percent (G+C over A+C+G+T); each is spread over the percents its "
          "G/C count stands for.\",\n";
  json += "  \"plot_type\": \"linegraph\",\n";
  json +=
      "  \"pconfig\": {\"id\": \"vandu_gcstat_gc_distribution_plot\", \"title\": "
      "\"vandu_gcstat: GC distribution\", \"xlab\": \"GC percent\", \"ylab\": \"Percent of " +
      std::string(unit(of)) + "\", \"xmin\": 0, \"xmax\": 100, \"ymin\": 0},\n";
  json += "  \"data\": {";
  bool first = true;
  for (const PlotSeries& s : series) {
    const GcDistribution& d = s.distribution;
    // Leaving out empty distributions also keeps the division by counted() below from having a
    // zero divisor.
    if (!s.failure.empty() || d.counted() == 0) continue;
    // The comma goes before an entry, not after it, because any later series may be skipped and
    // JSON allows no trailing comma.
    json += first ? "\n" : ",\n";
    first = false;
    json += "    " + json_string(sample_name(s)) + ": {";
    for (int p = 0; p <= 100; ++p) {
      json += '"';
      json += std::to_string(p);
      json += "\": ";
      // A bin of 25 among 200 counted records is written as 12.5000.
      json += fixed(100.0 * d.bins()[size_t(p)] / double(d.counted()), 4);
      if (p < 100) json += ", ";
    }
    json += "}";
  }
  json += "\n  }\n}\n";
  return json;
}

std::string multiqc_stats(const std::vector<PlotSeries>& series, PlotOf of) {
  std::string json = "{\n";
  json += "  \"id\": \"vandu_gcstat_general_stats\",\n";
  json += "  \"plot_type\": \"generalstats\",\n";
  json += "  \"pconfig\": [\n";
  json +=
      "    {\"vandu_gc_percent\": {\"title\": \"GC % (vandu)\", \"namespace\": \"vandu_gcstat\", "
      "\"description\": \"G+C over A+C+G+T of all the file's bases\", \"min\": 0, \"max\": 100, "
      "\"suffix\": \"%\", \"format\": \"{:,.2f}\"}},\n";
  json += std::string("    {\"vandu_records\": {\"title\": \"") + title(unit(of)) +
          " (vandu)\", \"namespace\": \"vandu_gcstat\", \"description\": \"" + unit(of) +
          " with A, C, G or T, those of the GC distribution\", \"format\": \"{:,.0f}\"}},\n";
  // This entry ends without a comma or newline, since the two fitted columns may follow; they
  // bring their own leading comma.
  json += std::string(
              "    {\"vandu_gc_mode\": {\"title\": \"GC mode (vandu)\", \"namespace\": "
              "\"vandu_gcstat\", \"description\": \"the GC percent with the most ") +
          unit(of) + " (the distribution's mode)\", \"suffix\": \"%\", \"format\": \"{:,.0f}\"}}";
  // The windows' distribution has no curve and no verdict.
  const bool fitted = of == PlotOf::records;
  // The same flag governs the values written per sample below, so that columns and values stay
  // matched.
  if (fitted) {
    json +=
        ",\n    {\"vandu_off_curve\": {\"title\": \"Off-curve (vandu)\", \"namespace\": "
        "\"vandu_gcstat\", \"description\": \"FastQC's per-sequence GC deviation: the sum of "
        "|reads - curve| over the reads, the normal curve fitted as FastQC fits it\", "
        "\"min\": 0, \"max\": 200, \"suffix\": \"%\", \"format\": \"{:,.2f}\"}},\n";
    json +=
        "    {\"vandu_verdict\": {\"title\": \"GC verdict (vandu)\", \"namespace\": \"vandu_gcstat\", "
        "\"description\": \"FastQC's: pass up to 15 % off the curve, warn above 15 %, fail above "
        "30 %\"}}";
  }
  json += "\n";
  json += "  ],\n  \"data\": {";
  bool first = true;
  for (const PlotSeries& s : series) {
    const GcDistribution& d = s.distribution;
    // The same condition as in multiqc_distribution, so both files list the same samples.
    if (!s.failure.empty() || d.counted() == 0) continue;
    const Reference r = d.reference();
    json += first ? "\n" : ",\n";
    first = false;
    // A gc_percent of 0 or more is taken as given; a negative one means working it out from the
    // base counts, so 450 of 1000 gives 45. Without counted bases the result is 0, not a division
    // by zero.
    const double gc = s.gc_percent >= 0 ? s.gc_percent
                      : s.acgt > 0      ? 100.0 * double(s.gc) / double(s.acgt)
                                        : 0;
    json += "    " + json_string(sample_name(s)) + ": {\"vandu_gc_percent\": " + fixed(gc, 4) +
            ", \"vandu_records\": " + std::to_string(d.counted()) +
            ", \"vandu_gc_mode\": " + std::to_string(r.mode);
    if (fitted) {
      // off_curve is a fraction, written here as a percentage: 0.15 becomes 15.0000.
      json += ", \"vandu_off_curve\": " + fixed(100 * r.off_curve, 4) + ", \"vandu_verdict\": \"" +
              std::string(r.verdict) + "\"";
    }
    json += "}";
  }
  json += "\n  }\n}\n";
  return json;
}

bool write_multiqc(const std::string& dir, const std::vector<PlotSeries>& series, PlotOf of,
                   Sink& err) {
  // A directory that already exists is accepted. Only the last component of the path is created,
  // so a missing parent is an error.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    err.write(message(dir, cannot_write(errno)));
    return false;
  }
  // Both texts are built before the first file is opened. The files are then committed one at a
  // time, so when the second fails, nothing here takes back the first.
  for (const auto& [name, text] :
       {std::pair{kMultiqcDistribution, multiqc_distribution(series, of)},
        std::pair{kMultiqcStats, multiqc_stats(series, of)}}) {
    WholeFile file(dir + "/" + name, err);
    if (!file.ok()) return false;
    file.sink().write(text);
    if (!file.commit(err)) return false;
  }
  return true;
}

}  // namespace gcstat

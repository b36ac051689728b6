// Short names of files: the sample name of MultiQC's report and the plot's
// legend, and the heat map's row label, each unique within a run.
#include "gcstat/writers/names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace gcstat {
namespace {

// Extensions left out of a sample's name, compression first.
constexpr std::array<std::string_view, 8> kCompression = {".gz",  ".bgz", ".bz2",  ".xz",
                                                          ".zst", ".zip", ".gzip", ".bgzf"};
constexpr std::array<std::string_view, 12> kSequence = {".fastq", ".fq",  ".fasta", ".fa",
                                                        ".fna",   ".ffn", ".frn",   ".fas",
                                                        ".faa",   ".seq", ".mfa",   ".fsa"};

bool strip(std::string& name, std::string_view ext) {
  if (name.size() <= ext.size()) return false;
  const std::string_view tail(name.data() + name.size() - ext.size(), ext.size());
  for (size_t i = 0; i < ext.size(); ++i)
    if ((tail[i] | 0x20) != ext[i] && tail[i] != ext[i]) return false;
  name.resize(name.size() - ext.size());
  return true;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t characters(std::string_view text) {
  size_t n = 0;
  for (const char c : text) n += !continuation(c);
  return n;
}

// Where character `k` of `text` begins (its size past the last).
size_t offset_of(std::string_view text, size_t k) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at)
    if (!continuation(text[at]) && seen++ == k) break;
  return at;
}

}  // namespace

std::string sample_name(const std::string& path) {
  if (path == "-") return "stdin";
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const std::string_view ext : kCompression)
    if (strip(name, ext)) break;
  for (const std::string_view ext : kSequence)
    if (strip(name, ext)) break;
  return name;
}

std::string sample_name(const PlotSeries& series) {
  if (series.member_at == 0) return sample_name(series.file);
  return sample_name(series.file.substr(0, series.member_at - 1)) + ":" +
         sample_name(series.file.substr(series.member_at));
}

size_t utf8_length(const unsigned char* s, size_t n) {
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  size_t length = 0;
  uint32_t code = 0;
  if (c >= 0xC2 && c <= 0xDF)
    length = 2, code = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF)
    length = 3, code = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4)
    length = 4, code = c & 0x07;
  if (length == 0 || length > n) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((s[k] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (s[k] & 0x3F);
  }
  if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return 0;
  if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return 0;
  return length;
}

std::string cut_middle(const std::string& text, size_t most, double head_share) {
  const size_t n = characters(text);
  if (n <= most) return text;
  if (most == 0) return {};
  const size_t head = size_t(double(most - 1) * head_share + 0.5), tail = most - 1 - head;
  return text.substr(0, offset_of(text, head)) + "\xE2\x80\xA6" +
         text.substr(offset_of(text, n - tail));
}

std::string row_label(const PlotSeries& series, size_t most) {
  const std::string& file = series.file;
  if (file == "-") return "stdin";
  // The file's own name: after the last '/', and for a member after its
  // archive's name.
  const size_t slash = file.find_last_of('/');
  size_t own = slash == std::string::npos ? 0 : slash + 1;
  if (series.member_at > own && series.member_at <= file.size()) own = series.member_at;
  const std::string name = file.substr(own);
  if (name.empty()) return cut_middle(file, most);
  std::string place = file.substr(0, own);
  // Without the '/' or ':' that ends it, but for the root; "./" says nothing.
  if (place.size() > 1 && (place.back() == '/' || (own == series.member_at && place.back() == ':')))
    place.pop_back();
  if (place == ".") place.clear();

  if (place.empty()) return characters(name) <= most ? name : cut_middle(sample_name(name), most);
  const auto placed = [&](const std::string& shown) { return shown + " (" + place + ")"; };
  if (characters(placed(name)) <= most) return placed(name);
  // The extensions, which seldom tell files apart, go first; then the
  // place's middle, down to the fewest of its characters worth showing ("…"
  // among them), more of its end (the archive, the nearest folders) kept than
  // of its head; then the place.
  const std::string stem = sample_name(name);
  if (characters(placed(stem)) <= most) return placed(stem);
  constexpr size_t kLeastOfPlace = 12;
  const size_t stem_chars = characters(stem);
  if (stem_chars + 3 + kLeastOfPlace <= most)
    return stem + " (" + cut_middle(place, most - stem_chars - 3, 1.0 / 3) + ")";
  return cut_middle(stem, most);
}

std::vector<std::string> legend_names(const std::vector<PlotSeries>& series) {
  std::vector<std::string> names;
  for (const PlotSeries& s : series) names.push_back(sample_name(s));
  std::vector<std::string> legend = names;
  std::vector<bool> named(series.size(), false);  // with the others of its name
  for (size_t i = 0; i < series.size(); ++i) {
    if (named[i]) continue;
    std::vector<size_t> alike;
    for (size_t k = i; k < series.size(); ++k)
      if (names[k] == names[i]) alike.push_back(k), named[k] = true;
    if (alike.size() < 2) continue;
    std::vector<std::string> labels;
    for (const size_t k : alike) labels.push_back(row_label(series[k], kLegendChars));
    std::vector<std::string> sorted = labels;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      labels.clear();
      for (const size_t k : alike) labels.push_back(row_label(series[k], std::string::npos));
    }
    for (size_t j = 0; j < alike.size(); ++j) legend[alike[j]] = labels[j];
  }
  return legend;
}

}  // namespace gcstat

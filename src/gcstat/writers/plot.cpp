// The --plot SVG: every file's GC distribution as a line or a heat-map row,
// its axes, legend and verdict drawn as text with no script.
#include "gcstat/writers/plot.h"

#include "gcstat/writers/names.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace gcstat {
namespace {

// Picture geometry, in SVG user units. The heat map of many files keeps its
// rows within kHeatHeight whatever their number.
constexpr double kWidth = 860;
constexpr double kLeft = 80, kRight = 30, kTop = 60, kPlotHeight = 380;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kAxisY = kTop + kPlotHeight;
constexpr double kLegendTop = kAxisY + 60, kLegendLine = 18;
constexpr double kHeatLeft = 270, kHeatHeight = 760, kHeatRow = 16, kLabelGap = 10;
// A row label's most characters: what fits left of the map at 11 units.
constexpr size_t kLabelChars = 38;

// Distinct for readers with any common colour-vision deficiency: a
// qualitative set of nine, and black. Files next to each other in the legend
// (a sample's R1 and R2) take colours next to each other here, so the order
// keeps every two neighbours far apart: CIEDE2000 of 40 or more seen as they
// are, 34 or more as deuteranopes and protanopes see them (25 for the rarer
// tritanopes), and 48 or more for the first two, a pair's alone.
constexpr const char* kColours[] = {"#882255", "#DDCC77", "#88CCEE", "#117733", "#AA4499",
                                    "#999933", "#332288", "#44AA99", "#000000", "#CC6677"};
static_assert(std::size(kColours) == kMostLines);

// A sequential scale that stays ordered in grey and for colour-blind readers
// (dark blue through green to yellow), from 0 to 1.
constexpr unsigned kScale[] = {0x440154, 0x482878, 0x3E4989, 0x31688E, 0x26828E,
                               0x1F9E89, 0x35B779, 0x6DCD59, 0xB4DE2C, 0xFDE725};

std::string number(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The top of the y axis and the distance between its ticks: 1, 2 or 5 times a
// power of ten, about five ticks, the top at or above `high`.
std::pair<double, double> y_scale(double high) {
  if (!(high > 0)) high = 1;
  const double rough = high / 5;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = power;
  for (double f : {1.0, 2.0, 5.0, 10.0}) {
    step = f * power;
    if (step >= rough) break;
  }
  return {std::ceil(high / step - 1e-9) * step, step};
}

struct Frame {
  double y_top;  // share (percent) at the top of the plot area
  double x(double percent) const { return kLeft + percent / 100 * kPlotWidth; }
  double y(double share) const { return kAxisY - share / y_top * kPlotHeight; }
};

}  // namespace

std::string xml_escape(const std::string& text) {
  static const std::string kReplacement = "\xEF\xBF\xBD";
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
          // XML 1.0 allows tab, newline and carriage return among the controls;
          // a name is one line, so none of them is kept.
          if (c < 0x20 || c == 0x7F)
            out += kReplacement;
          else
            out += char(c);
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence, but not U+FFFE or U+FFFF, which are not XML characters.
    const size_t length = utf8_length(s + i, n - i);
    bool valid = length > 0;
    if (valid && length == 3 && c == 0xEF && s[i + 1] == 0xBF && (s[i + 2] & 0xFE) == 0xBE)
      valid = false;
    if (!valid) {
      out += kReplacement;
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

namespace {

// The words that change with what is counted.
struct Wording {
  const char* unit;  // "records" or "windows"
  const char* title;
  const char* x_label;
  bool fitted = true;  // a normal curve and FastQC's verdict (records, not windows)
};
Wording wording(PlotOf of) {
  if (of == PlotOf::windows)
    return {"windows", "GC content of the windows, per file", "GC percent of the window", false};
  return {"records", "GC content of the records, per file", "GC percent of the record"};
}

std::string open_svg(double width, double height, const std::string& title,
                     const std::string& subtitle) {
  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text class=\"title\" x=\"" + number(width / 2) +
         "\" y=\"30\" text-anchor=\"middle\" font-size=\"16\">" + title + "</text>\n";
  svg += "<text class=\"subtitle\" x=\"" + number(width / 2) +
         "\" y=\"48\" text-anchor=\"middle\" font-size=\"11\">" + subtitle + "</text>\n";
  return svg;
}

// The file's line in the legend or its tooltip, the file named `name`.
std::string caption(const PlotSeries& s, const Wording& w, const std::string& name) {
  const char* unit = w.unit;
  const GcDistribution& d = s.distribution;
  std::string text = xml_escape(name);
  if (!s.failure.empty()) return text + ": not read to its end (" + xml_escape(s.failure) + ")";
  if (d.counted() == 0)
    return text + ": no " + std::string(unit).substr(0, 6) + " with A, C, G or T";
  const Reference r = d.reference();
  text += ": " + std::to_string(d.counted()) + " " + unit + ", mean " + number(d.mean()) +
          " %, mode " + std::to_string(r.mode) + " %";
  if (!w.fitted) return text;
  return text + ", off-curve " + number(100 * r.off_curve) + " %, " + std::string(r.verdict);
}

bool drawn(const PlotSeries& s) { return s.distribution.counted() > 0 && s.failure.empty(); }

// Share (percent) of the series' records in bin p.
double share(const PlotSeries& s, int p) {
  return 100.0 * s.distribution.bins()[size_t(p)] / double(s.distribution.counted());
}

// One line per file with its reference curve dashed, and a legend.
std::string render_lines(const std::vector<PlotSeries>& series, const Wording& w) {
  double high = 0;
  for (const PlotSeries& s : series)
    if (drawn(s))
      for (int p = 0; p <= 100; ++p) high = std::max(high, share(s, p));
  const auto [y_top, y_step] = y_scale(high);
  const Frame f{y_top};
  const double height = kLegendTop + kLegendLine * double(series.size()) + 20;

  std::string subtitle =
      std::string("solid: share of the file's ") + w.unit + " at each GC percent";
  if (w.fitted) {
    subtitle += "; dashed: the normal curve FastQC fits; off-curve: FastQC's GC deviation from it";
  }
  std::string svg = open_svg(kWidth, height, w.title, subtitle);
  svg += "<defs><clipPath id=\"plot-area\"><rect x=\"" + number(kLeft) + "\" y=\"" + number(kTop) +
         "\" width=\"" + number(kPlotWidth) + "\" height=\"" + number(kPlotHeight) +
         "\"/></clipPath></defs>\n";

  // Axes, ticks, grid and labels.
  svg += "<g class=\"axes\" stroke=\"black\" fill=\"none\">\n";
  svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(kAxisY) + "\" x2=\"" +
         number(kLeft + kPlotWidth) + "\" y2=\"" + number(kAxisY) + "\"/>\n";
  svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(kTop) + "\" x2=\"" + number(kLeft) +
         "\" y2=\"" + number(kAxisY) + "\"/>\n";
  for (int p = 0; p <= 100; p += 10) {
    svg += "<line x1=\"" + number(f.x(p)) + "\" y1=\"" + number(kAxisY) + "\" x2=\"" +
           number(f.x(p)) + "\" y2=\"" + number(kAxisY + 5) + "\"/>\n";
  }
  const int y_ticks = int(std::lround(y_top / y_step));
  for (int t = 0; t <= y_ticks; ++t) {
    const double y = f.y(t * y_step);
    svg += "<line x1=\"" + number(kLeft - 5) + "\" y1=\"" + number(y) + "\" x2=\"" + number(kLeft) +
           "\" y2=\"" + number(y) + "\"/>\n";
    if (t > 0) {
      svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(y) + "\" x2=\"" +
             number(kLeft + kPlotWidth) + "\" y2=\"" + number(y) + "\" stroke=\"#dddddd\"/>\n";
    }
  }
  svg += "</g>\n<g class=\"tick-labels\">\n";
  for (int p = 0; p <= 100; p += 10) {
    svg += "<text x=\"" + number(f.x(p)) + "\" y=\"" + number(kAxisY + 20) +
           "\" text-anchor=\"middle\">" + std::to_string(p) + "</text>\n";
  }
  for (int t = 0; t <= y_ticks; ++t) {
    char label[32];
    std::snprintf(label, sizeof label, "%g", t * y_step);
    svg += "<text x=\"" + number(kLeft - 8) + "\" y=\"" + number(f.y(t * y_step) + 4) +
           "\" text-anchor=\"end\">" + label + "</text>\n";
  }
  svg += "</g>\n";
  svg += "<text class=\"x-label\" x=\"" + number(kLeft + kPlotWidth / 2) + "\" y=\"" +
         number(kAxisY + 42) + "\" text-anchor=\"middle\">" + w.x_label + "</text>\n";
  svg += "<text class=\"y-label\" transform=\"translate(22 " + number(kTop + kPlotHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">" + w.unit + " of the file (%)</text>\n";

  const std::vector<std::string> legend = legend_names(series);
  for (size_t i = 0; i < series.size(); ++i) {
    const PlotSeries& s = series[i];
    const std::string colour = line_colour(i);
    // The legend names the file as MultiQC names its sample, or where files
    // share a sample name by its own name and place (legend_names); the
    // tooltip (over the line and the legend) by its whole path.
    svg += "<g class=\"series\" data-file=\"" + xml_escape(s.file) + "\" stroke=\"" + colour +
           "\">\n<title>" + caption(s, w, s.file) + "</title>\n";
    if (drawn(s)) {
      svg += "<polyline class=\"share\" fill=\"none\" stroke-width=\"1.5\" points=\"";
      for (int p = 0; p <= 100; ++p)
        svg += number(f.x(p)) + "," + number(f.y(share(s, p))) + (p < 100 ? " " : "");
      svg += "\"/>\n";
    }
    if (drawn(s) && w.fitted) {
      // The curve's share of the records in each bin; points far above the
      // plot are held just above it and cut off by the clip.
      const Reference r = s.distribution.reference();
      svg +=
          "<polyline class=\"curve\" fill=\"none\" stroke-dasharray=\"6 4\" "
          "clip-path=\"url(#plot-area)\" points=\"";
      for (int p = 0; p <= 100; ++p) {
        const double c = 100.0 * r.curve[size_t(p)] / double(s.distribution.counted());
        svg += number(f.x(p)) + "," + number(f.y(std::min(c, y_top * 1.1))) + (p < 100 ? " " : "");
      }
      svg += "\"/>\n";
    }
    const double y = kLegendTop + kLegendLine * double(i);
    svg += "<line class=\"swatch\" x1=\"" + number(kLeft) + "\" y1=\"" + number(y - 4) +
           "\" x2=\"" + number(kLeft + 24) + "\" y2=\"" + number(y - 4) +
           "\" stroke-width=\"2\"/>\n";
    svg += "<text class=\"legend\" x=\"" + number(kLeft + 32) + "\" y=\"" + number(y) +
           "\" stroke=\"none\" fill=\"black\">" + caption(s, w, legend[i]) + "</text>\n";
    svg += "</g>\n";
  }
  svg += "</svg>\n";
  return svg;
}

std::string scale_colour(double t) {
  t = std::clamp(t, 0.0, 1.0) * double(std::size(kScale) - 1);
  const size_t i = std::min(size_t(t), std::size(kScale) - 2);
  const double u = t - double(i);
  char text[8];
  unsigned rgb = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const double a = (kScale[i] >> shift) & 0xFF, b = (kScale[i + 1] >> shift) & 0xFF;
    rgb |= unsigned(std::lround(a + (b - a) * u)) << shift;
  }
  std::snprintf(text, sizeof text, "#%06X", rgb);
  return text;
}

// Many files: a heat map, one row per file in argument order, colour = share
// of the file's records at each GC percent (the scale's top is the largest
// share of any file). The rows share a fixed height; labels are written for
// as many rows as they fit, evenly spread. Runs of cells of one colour are one
// rectangle.
std::string render_heat_map(const std::vector<PlotSeries>& series, const Wording& w) {
  const size_t files = series.size();
  const double row = std::min(kHeatRow, kHeatHeight / double(files));
  const double top = kTop + 10, bottom = top + row * double(files);
  const double left = kHeatLeft, width = kWidth - kHeatLeft - kRight;
  const double height = bottom + 110;
  // One label in every `every` rows, each at least 11 units apart.
  const size_t every = size_t(std::ceil(11 / row));
  double high = 0;
  for (const PlotSeries& s : series)
    if (drawn(s))
      for (int p = 0; p <= 100; ++p) high = std::max(high, share(s, p));
  if (!(high > 0)) high = 1;
  constexpr int kLevels = 32;

  std::string svg = open_svg(
      kWidth, height, w.title,
      std::string("each row a file; colour: share of its ") + w.unit + " at each GC percent" +
          (every > 1 ? "; one file in " + std::to_string(every) + " named" : std::string()));
  auto x = [&](double p) { return left + (p + 0.5) / 101 * width; };
  for (size_t i = 0; i < files; ++i) {
    const PlotSeries& s = series[i];
    const double y = top + row * double(i);
    svg += "<g class=\"row\" data-file=\"" + xml_escape(s.file) + "\"><title>" +
           caption(s, w, s.file) + "</title>";
    if (drawn(s)) {
      for (int p = 0; p <= 100;) {
        const int level = int(std::lround(share(s, p) / high * (kLevels - 1)));
        int q = p + 1;
        while (q <= 100 && int(std::lround(share(s, q) / high * (kLevels - 1))) == level) ++q;
        if (level > 0)
          svg += "<rect x=\"" + number(x(p - 0.5)) + "\" y=\"" + number(y) + "\" width=\"" +
                 number(x(q - 0.5) - x(p - 0.5)) + "\" height=\"" + number(row) + "\" fill=\"" +
                 scale_colour(double(level) / (kLevels - 1)) + "\"/>";
        p = q;
      }
    } else {
      svg += "<rect class=\"unread\" x=\"" + number(left) + "\" y=\"" + number(y) + "\" width=\"" +
             number(width) + "\" height=\"" + number(row) + "\" fill=\"#eeeeee\"/>";
    }
    if (i % every == 0)
      svg += "<text class=\"label\" x=\"" + number(left - kLabelGap) + "\" y=\"" +
             number(y + std::min(row, 11.0) * 0.8) + "\" text-anchor=\"end\" font-size=\"" +
             number(std::min(11.0, std::max(row, 10.0) * 0.8 + 1)) + "\">" +
             xml_escape(row_label(s, kLabelChars)) + "</text>";
    svg += "</g>\n";
  }
  // Frame, x axis, colour scale.
  svg += "<rect x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(width) +
         "\" height=\"" + number(bottom - top) + "\" fill=\"none\" stroke=\"black\"/>\n";
  svg += "<g class=\"tick-labels\">\n";
  for (int p = 0; p <= 100; p += 10)
    svg += "<line x1=\"" + number(x(p)) + "\" y1=\"" + number(bottom) + "\" x2=\"" + number(x(p)) +
           "\" y2=\"" + number(bottom + 5) + "\" stroke=\"black\"/><text x=\"" + number(x(p)) +
           "\" y=\"" + number(bottom + 18) + "\" text-anchor=\"middle\">" + std::to_string(p) +
           "</text>\n";
  svg += "</g>\n<text class=\"x-label\" x=\"" + number(left + width / 2) + "\" y=\"" +
         number(bottom + 38) + "\" text-anchor=\"middle\">" + w.x_label + "</text>\n";
  svg += "<g class=\"colour-scale\">\n";
  const double scale_left = left, scale_width = 200, scale_y = bottom + 60;
  for (int k = 0; k < kLevels; ++k)
    svg += "<rect x=\"" + number(scale_left + scale_width * k / kLevels) + "\" y=\"" +
           number(scale_y) + "\" width=\"" + number(scale_width / kLevels + 0.5) +
           "\" height=\"12\" fill=\"" +
           (k == 0 ? std::string("white") : scale_colour(double(k) / (kLevels - 1))) + "\"/>";
  svg += "\n<text x=\"" + number(scale_left) + "\" y=\"" + number(scale_y + 26) +
         "\" text-anchor=\"start\">0 %</text><text x=\"" + number(scale_left + scale_width) +
         "\" y=\"" + number(scale_y + 26) + "\" text-anchor=\"end\">" + number(high) +
         " %</text><text x=\"" + number(scale_left + scale_width + 12) + "\" y=\"" +
         number(scale_y + 10) + "\">share of the file's " + w.unit + "</text>\n</g>\n";
  svg += "</svg>\n";
  return svg;
}

}  // namespace

const char* line_colour(size_t index) { return kColours[index % std::size(kColours)]; }

std::string render_svg(const std::vector<PlotSeries>& series, PlotOf of) {
  const Wording w = wording(of);
  return series.size() <= kMostLines ? render_lines(series, w) : render_heat_map(series, w);
}

}  // namespace gcstat

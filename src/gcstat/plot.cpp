/*
 * Draws the GC distributions of a run as one SVG picture, built up as text in a single string.
 * render_svg first finds the highest share among the series that can be drawn and lets y_scale
 * turn it into a rounded axis; Frame then maps percents and shares to picture coordinates for the
 * ticks and curves alike. File names and failure reasons pass through xml_escape before they enter
 * the markup. A series that failed or counted nothing gets no curve but keeps its legend line.
 */
#include "gcstat/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace gcstat {
namespace {

// Picture geometry, in SVG user units.
constexpr double kWidth = 860;
constexpr double kLeft = 80, kRight = 30, kTop = 60, kPlotHeight = 380;
// 860 - 80 - 30 = 750 units for 100 percent, so one percent of GC is 7.5 units wide. The axis lies
// at 60 + 380 = 440 and the legend starts at 500.
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kAxisY = kTop + kPlotHeight;
constexpr double kLegendTop = kAxisY + 60, kLegendLine = 18;

// Taken in turn and reused from the start after the tenth series.
constexpr const char* kColours[] = {"#1b6ca8", "#d1495b", "#2a9d3f", "#8f5bb5", "#e07b00",
                                    "#00879b", "#a05a2c", "#c2379a", "#5c6b00", "#4a4a4a"};

// Two decimals are used for coordinates and for the mean and sd of the legend; snprintf cuts off
// what would not fit.
std::string number(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The top of the y axis and the distance between its ticks: 1, 2 or 5 times a
// power of ten, about five ticks, the top at or above `high`.
std::pair<double, double> y_scale(double high) {
  // Written as a negation so that NaN is caught as well as 0 and below; log10 of 0 would give no
  // usable step. With nothing to draw the axis runs to 1 percent.
  if (!(high > 0)) high = 1;
  const double rough = high / 5;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = power;
  // For a high of 7.3, rough is 1.46 and power 1: a step of 1 is too small, 2 is enough, and the
  // top becomes ceil(3.65) x 2 = 8. The factor 10 is there for a rough value above 5 x power.
  for (double f : {1.0, 2.0, 5.0, 10.0}) {
    step = f * power;
    if (step >= rough) break;
  }
  // The small subtraction keeps a quotient that rounding left a hair above a whole number from
  // adding an empty tick at the top.
  return {std::ceil(high / step - 1e-9) * step, step};
}

// Maps data to the picture. SVG's y grows downward, so a share is subtracted from the axis: 0 lies
// at 440 and y_top at 60. A GC of 50 percent lies at x = 80 + 375 = 455.
struct Frame {
  double y_top;  // share (percent) at the top of the plot area
  double x(double percent) const { return kLeft + percent / 100 * kPlotWidth; }
  double y(double share) const { return kAxisY - share / y_top * kPlotHeight; }
};

}  // namespace

// Makes any bytes fit for XML, in text and in quoted attributes alike, which is why both kinds of
// quote are escaped. File names need not be UTF-8, so a byte that can't be part of a valid
// character is replaced.
std::string xml_escape(const std::string& text) {
  static const std::string kReplacement = "\xEF\xBF\xBD";
  std::string out;
  // Read as unsigned, since a plain char may be signed and bytes from 0x80 up would then compare
  // as negative.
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
    // A UTF-8 sequence: lead byte, continuation bytes, no overlong form, no
    // surrogate, nothing past U+10FFFF.
    size_t length = 0;
    uint32_t code = 0;
    // A lead of C0 or C1 could only start an overlong form and one above F4 would pass U+10FFFF,
    // so they match no range. Length then stays 0 and the byte is replaced, as is a stray
    // continuation byte.
    if (c >= 0xC2 && c <= 0xDF)
      length = 2, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      length = 3, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      length = 4, code = c & 0x07;
    // The bound is tested before any continuation byte is read, so a sequence cut off by the end
    // of the text never reads past it.
    bool valid = length > 0 && i + length <= n;
    for (size_t k = 1; valid && k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) valid = false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      code = (code << 6) | (s[i + k] & 0x3F);
    }
    // Two-byte forms need no such test because their leads start at C2. E0 80 80 decodes to 0,
    // below 0x800, and is refused as overlong.
    if (valid && length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
    if (valid && length == 4 && (code < 0x10000 || code > 0x10FFFF)) valid = false;
    if (valid && (code == 0xFFFE || code == 0xFFFF)) valid = false;  // not XML characters
    if (!valid) {
      out += kReplacement;
      // One byte is skipped and not the whole supposed sequence, so the bytes after it are judged
      // afresh: a '<' behind a broken lead byte is still escaped.
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

std::string render_svg(const std::vector<PlotSeries>& series) {
  double high = 0;
  for (const PlotSeries& s : series) {
    const GcDistribution& d = s.distribution;
    // Leaves out the series that are not drawn, so that a partly read file can't stretch the axis;
    // it also keeps the division below from meeting a count of 0.
    if (d.counted() == 0 || !s.failure.empty()) continue;
    for (int64_t count : d.bins())
      high = std::max(high, 100.0 * double(count) / double(d.counted()));
  }
  const auto [y_top, y_step] = y_scale(high);
  const Frame f{y_top};
  // Every series has a legend line, drawn or not, so the height follows their number: two series
  // give 500 + 36 + 20 = 556.
  const double height = kLegendTop + kLegendLine * double(series.size()) + 20;

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) + "\" height=\"" +
         number(height) + "\" viewBox=\"0 0 " + number(kWidth) + " " + number(height) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  // The normal curve is not counted in the axis height, so it may rise above the plot; this region
  // cuts it there.
  svg += "<defs><clipPath id=\"plot-area\"><rect x=\"" + number(kLeft) + "\" y=\"" + number(kTop) +
         "\" width=\"" + number(kPlotWidth) + "\" height=\"" + number(kPlotHeight) +
         "\"/></clipPath></defs>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text class=\"title\" x=\"" + number(kWidth / 2) +
         "\" y=\"30\" text-anchor=\"middle\" font-size=\"16\">GC content of the records, per "
         "file</text>\n";
  svg += "<text class=\"subtitle\" x=\"" + number(kWidth / 2) +
         "\" y=\"48\" text-anchor=\"middle\" font-size=\"11\">solid: share of the file's records "
         "at each whole GC percent; dashed: normal curve of the same mean and standard "
         "deviation</text>\n";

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
  // y_top is a whole multiple of y_step, and rounding keeps a quotient such as 3.9999 from losing
  // the top tick.
  const int y_ticks = int(std::lround(y_top / y_step));
  for (int t = 0; t <= y_ticks; ++t) {
    const double y = f.y(t * y_step);
    svg += "<line x1=\"" + number(kLeft - 5) + "\" y1=\"" + number(y) + "\" x2=\"" + number(kLeft) +
           "\" y2=\"" + number(y) + "\"/>\n";
    // The tick at 0 gets no grid line, as the x axis already runs there.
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
         number(kAxisY + 42) + "\" text-anchor=\"middle\">GC percent of the record</text>\n";
  svg += "<text class=\"y-label\" transform=\"translate(22 " + number(kTop + kPlotHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">records of the file (%)</text>\n";

  for (size_t i = 0; i < series.size(); ++i) {
    const GcDistribution& d = series[i].distribution;
    const std::string colour = kColours[i % std::size(kColours)];
    const std::string name = xml_escape(series[i].file);
    // The colour is set on the group and inherited by both curves and the swatch; the legend text
    // has to turn the stroke off for itself.
    svg += "<g class=\"series\" data-file=\"" + name + "\" stroke=\"" + colour + "\">\n";
    const bool drawn = d.counted() > 0 && series[i].failure.empty();
    if (drawn) {
      svg += "<polyline class=\"share\" fill=\"none\" stroke-width=\"1.5\" points=\"";
      // Indexes bins 0 to 100, so the distribution has to hold at least 101 of them.
      for (int p = 0; p <= 100; ++p) {
        const double share = 100.0 * double(d.bins()[size_t(p)]) / double(d.counted());
        svg += number(f.x(p)) + "," + number(f.y(share)) + (p < 100 ? " " : "");
      }
      svg += "\"/>\n";
      const double sd = d.sd();
      // With an sd of 0 the density below would divide by zero, so such a series has no normal
      // curve.
      if (sd > 0) {
        // The normal density times the 1-percent width of a bin, as a share
        // in percent; points far above the plot are held just above it and
        // cut off by the clip.
        svg +=
            "<polyline class=\"normal\" fill=\"none\" stroke-dasharray=\"6 4\" "
            "clip-path=\"url(#plot-area)\" points=\"";
        // The height of the curve at its mean: an sd of 10 gives 100 / (10 x 2.507), about 3.99
        // percent.
        const double scale = 100.0 / (sd * std::sqrt(2 * std::numbers::pi));
        // 401 points a quarter of a percent apart, finer than the bins, so that a narrow curve
        // still looks smooth.
        for (int k = 0; k <= 400; ++k) {
          const double x = k * 0.25, z = (x - d.mean()) / sd;
          const double share = std::min(scale * std::exp(-0.5 * z * z), y_top * 1.1);
          svg += number(f.x(x)) + "," + number(f.y(share)) + (k < 400 ? " " : "");
        }
        svg += "\"/>\n";
      }
    }
    const double y = kLegendTop + kLegendLine * double(i);
    svg += "<line class=\"swatch\" x1=\"" + number(kLeft) + "\" y1=\"" + number(y - 4) +
           "\" x2=\"" + number(kLeft + 24) + "\" y2=\"" + number(y - 4) +
           "\" stroke-width=\"2\"/>\n";
    // `name` is escaped already; escaping the caption again would turn "&amp;" into "&amp;amp;".
    // The failure reason is escaped where it is added.
    std::string caption = name;
    // A failure is told first, even if records were counted before it, so that a partial count
    // isn't taken for the file's.
    if (!series[i].failure.empty()) {
      caption += ": not read to its end (" + xml_escape(series[i].failure) + ")";
    } else if (drawn) {
      caption += ": " + std::to_string(d.counted()) + " records, mean " + number(d.mean()) +
                 " %, sd " + number(d.sd());
    } else {
      caption += ": no record with A, C, G or T";
    }
    svg += "<text class=\"legend\" x=\"" + number(kLeft + 32) + "\" y=\"" + number(y) +
           "\" stroke=\"none\" fill=\"black\">" + caption + "</text>\n";
    svg += "</g>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace gcstat

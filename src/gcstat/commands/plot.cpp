// vandu_gcstat plot: the picture and the MultiQC files drawn again from the
// histogram tables of earlier runs, without the sequence data.
#include "gcstat/commands/plot.h"

#include <CLI/CLI.hpp>

#include <string>
#include <utility>
#include <vector>

#include "gcstat/commands/tables.h"
#include "gcstat/distribution.h"
#include "gcstat/writers/multiqc.h"
#include "gcstat/writers/plot.h"
#include "gcstat/writers/sink.h"

namespace gcstat {
namespace {

using namespace tables;

constexpr const char* kPlotSynopsis = "[-o FILE.svg] [--multiqc DIR] TABLE...";

}  // namespace

std::variant<PlotOptions, Exit> parse_plot_options(const std::vector<std::string>& args) {
  CLI::App app(
      "The picture and MultiQC files of earlier vandu_gcstat runs, from their histogram tables, "
      "without reading the sequence data again. The tables give the records at each percent "
      "to two decimals; the mean shown is that of the whole percents, and off-curve and the "
      "verdict are those of the tables' bins, with the curve fitted as FastQC fits it.",
      "vandu_gcstat plot");
  PlotOptions o;
  app.add_option("-o,--output", o.plot, "draw the distributions as SVG into FILE.svg")
      ->type_name("FILE.svg");
  app.add_option("--multiqc", o.multiqc, "write MultiQC custom-content files into DIR")
      ->type_name("DIR");
  app.add_option("TABLE", o.tables, "histogram tables written by vandu_gcstat (plain or .gz)")
      ->required()
      ->type_name("");
  if (auto exit = parse_with(app, args, [](const std::string& reason) {
        return usage_text("plot", kPlotSynopsis, reason);
      }))
    return *exit;
  // Either output may be left out, but not both: without one there would be nothing to draw, so
  // this ends as a usage error with status 2.
  if (o.plot.empty() && o.multiqc.empty())
    return Exit{2, "",
                usage_text("plot", kPlotSynopsis, "plot needs -o FILE.svg or --multiqc DIR")};
  return o;
}
int plot(const PlotOptions& o) {
  Sink err(2, "standard error", false);
  std::vector<std::string> outputs = multiqc_files(o.multiqc);
  // The picture and the MultiQC files are compared with the tables in one go, before any of them
  // is opened, because writing over an input would destroy it. A clash gives status 2, apart from
  // the 1 of a bad table or a failed write.
  outputs.insert(outputs.begin(), o.plot);
  if (const std::string refused = output_is_input(outputs, o.tables, false); !refused.empty()) {
    err.write(refused);
    return err.flush(), 2;
  }
  Checked checked;
  // Keep::each stores one histogram per file, in the order of the tables and of the files within
  // them; the series below keep that order.
  if (auto fault = check_tables(o.tables, Keep::each, checked)) {
    err.write(*fault);
    return err.flush(), 1;
  }
  if (checked.kind->kind != Kind::histogram) {
    err.write(message(o.tables[0] + ":1",
                      std::string("a ") + checked.kind->name + "; plot draws histogram tables"));
    return err.flush(), 1;
  }
  std::vector<PlotSeries> series(checked.histograms.size());
  for (size_t i = 0; i < series.size(); ++i) {
    series[i].file = std::move(checked.histograms[i].file);
    // The mean comes from whole percents weighted by their records: equal shares at 40 and 50 give
    // 45. Read lengths are not in the table, so the verdict rests on these same bins.
    series[i].distribution = GcDistribution::of_bins(checked.histograms[i].bins);
    series[i].gc_percent = series[i].distribution.mean();
  }
  // The file names were moved out above, so these entries must not be used any more.
  checked.histograms.clear();
  int status = 0;
  if (!o.plot.empty()) {
    WholeFile file(o.plot, err);
    if (file.ok()) file.sink().write(render_svg(series));
    if (!file.commit(err)) status = 1;
  }
  // A picture that could not be written does not stop the MultiQC files; status stays 1 if either
  // output fails.
  if (!o.multiqc.empty() && !write_multiqc(o.multiqc, series, PlotOf::records, err)) status = 1;
  err.flush();
  return status;
}

}  // namespace gcstat

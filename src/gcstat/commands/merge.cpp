// vandu_gcstat merge: tables of earlier runs checked, then their rows
// concatenated under one header, or their histograms summed into one.
#include "gcstat/commands/merge.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gcstat/commands/tables.h"
#include "gcstat/distribution.h"
#include "gcstat/messages.h"
#include "gcstat/writers/format.h"
#include "gcstat/writers/sink.h"

namespace gcstat {
namespace {

using namespace tables;

// Every table's rows, under the first one's header, into `out`; false when a
// table is no longer what was checked (changed meanwhile).
bool copy_rows(const std::vector<std::string>& paths, const Checked& checked, Sink& out,
               Sink& err) {
  // The kind's header carries its own newline and goes out once, before the loop, so each table's
  // own header line is read below but not copied.
  out.write(checked.kind->header);
  for (size_t t = 0; t < paths.size(); ++t) {
    TableText text(paths[t]);
    std::string_view line;
    // next() gives the line without its newline while the stored header includes it, hence the +
    // 1. Only the length is compared here.
    bool same = text.next(line) && line.size() + 1 == checked.kind->header.size();
    // A last line without a newline is still returned by next(), with cut() true. Testing cut()
    // before the write keeps such a partial row out of the output.
    while (same && text.next(line) && !text.cut()) {
      out.write(line);
      out.write("\n");
    }
    if (!text.error().empty()) {
      err.write(message(paths[t], text.error()));
      return false;
    }
    // number() counts the header too, as checked.lines does: a histogram table of two files must
    // end at 1 + 2 * 101 = 203. A table that has gained or lost rows since the check is refused
    // here.
    if (!same || text.cut() || text.number() != checked.lines[t]) {
      err.write(message(paths[t], "changed while it was merged"));
      return false;
    }
  }
  return true;
}

// One distribution named "all": the histograms' records summed, and the
// curve made again for the sum.
void write_sum(const Hundredths& sum, Sink& out) {
  // The sums are whole hundredths of a record, so 1250 becomes 12.5. The doubles serve only the
  // curve fit; the rows are made from the exact integers.
  Bins bins{};
  for (size_t p = 0; p < sum.size(); ++p) bins[p] = double(sum[p]) / 100;
  std::string text(kHistogramHeader);
  // The files' curves cannot simply be added, as each has its own centre and spread, so one normal
  // curve is fitted to the summed bins.
  const GcDistribution all = GcDistribution::of_bins(bins);
  append_histogram_rows(text, "all", sum, all.reference().curve);
  out.write(text);
}
constexpr const char* kMergeSynopsis = "[-o FILE] [--sum] TABLE...";

}  // namespace

std::variant<MergeOptions, Exit> parse_merge_options(const std::vector<std::string>& args) {
  CLI::App app(
      "Tables of earlier vandu_gcstat runs (shards of one set of files) made one: per-file, "
      "per-record and window tables concatenated under one header, histograms kept per file "
      "or summed. Every table is checked before anything is written.",
      "vandu_gcstat merge");
  MergeOptions o;
  app.add_option("-o,--output", o.output,
                 "write to FILE, whole or not at all, instead of standard output (FILE.gz: BGZF)")
      ->type_name("FILE");
  app.add_flag("--sum", o.sum,
               "histograms: one distribution named all, the files' records summed, its curve "
               "made for the sum");
  app.add_option("TABLE", o.tables, "tables written by vandu_gcstat (plain or .gz), of one kind")
      ->required()
      ->type_name("");
  if (auto exit = parse_with(app, args, [](const std::string& reason) {
        return usage_text("merge", kMergeSynopsis, reason);
      }))
    return *exit;
  return o;
}
int merge(const MergeOptions& o) {
  Sink err(2, "standard error", false);
  if (const std::string refused = output_is_input({o.output}, o.tables, false); !refused.empty()) {
    err.write(refused);
    return err.flush(), 2;
  }
  Checked checked;
  // checked.sum is filled only under Keep::sum, which also refuses a sum that overflows. Otherwise
  // the check keeps just the kind and the line counts that copy_rows compares.
  if (auto fault = check_tables(o.tables, o.sum ? Keep::sum : Keep::nothing, checked)) {
    err.write(*fault);
    return err.flush(), 1;
  }
  // The kind is set from the first table, so o.tables must not be empty; the parser's required
  // TABLE sees to that.
  if (o.sum && checked.kind->kind != Kind::histogram) {
    err.write(message(o.tables[0],
                      std::string("--sum adds histograms; this is a ") + checked.kind->name));
    return err.flush(), 1;
  }
  const bool to_file = !o.output.empty() && o.output != "-";
  std::optional<WholeFile> file;
  // The output is opened only once every table has passed, so a refused table ends the run before
  // this point.
  if (to_file) {
    file.emplace(o.output, err, output_kind(o.output) == OutputKind::bgzf);
    if (!file->ok()) return err.flush(), 1;
  }
  Sink stdout_sink(1, "standard output", false);
  Sink& out = to_file ? file->sink() : stdout_sink;
  bool ok = true;
  if (o.sum)
    write_sum(checked.sum, out);
  else
    ok = copy_rows(o.tables, checked, out, err);
  // A failed copy skips the commit, so a file with only part of the rows is not committed.
  if (ok) ok = to_file ? file->commit(err) : out.flush();
  if (!to_file && out.failed()) err.write(message(out.name(), cannot_write(out.error())));
  err.flush();
  return ok ? 0 : 1;
}
}  // namespace gcstat

// vandu_gcstat's command line parsed into a run's settings, or into the
// text and status a help, version or usage error ends with.
#include "gcstat/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>

#ifndef VANDU_VERSION
// Stands in when the build defines no version, so that --version still has something to print.
#define VANDU_VERSION "unknown"
#endif
// Where README.md and docs/ are installed (set by the build).
#ifndef VANDU_DOC_DIR
#define VANDU_DOC_DIR "the source tree"
#endif

namespace gcstat {
namespace {

// The usage lines after "Usage: vandu_gcstat ".
constexpr const char* kSynopsis =
    "[-r | -H | -w N [-s M] [--window-table]] [-o FILE] [-j N]\n"
    "        [--plot FILE.svg] [--multiqc DIR] [--files-out F] [--records-out F]\n"
    "        [--hist-out F] [--windows-out F] [FILE...]";

// Adjacent literals are joined at compile time, so VANDU_DOC_DIR has to be a string literal,
// quotes included, for the last line to compile.
constexpr const char* kFooter =
    "GC percent: 100 x (G+C) / (A+C+G+T), upper and lower case alike; N and every other\n"
    "letter count in neither. NA: no A, C, G or T, so no GC percent.\n"
    "Histogram and plot: each record is shared out over the whole percents its G/C count\n"
    "stands for; the curve is a normal curve fitted to that as FastQC fits its own. Off-curve\n"
    "and the verdict (plot, MultiQC) are FastQC's per-sequence GC deviation and verdict: the\n"
    "sum of |reads - curve| over the reads, the reads counted as FastQC counts them; warn\n"
    "above 15 %, fail above 30 %. The windows' distribution (-w) has neither.\n"
    "\n"
    "Commands on saved tables (each with its own --help; a file named merge or plot is\n"
    "given as ./merge):\n"
    "  vandu_gcstat merge [-o FILE] [--sum] TABLE...      tables of earlier runs made one\n"
    "  vandu_gcstat plot [-o FILE.svg] [--multiqc DIR] TABLE...\n"
    "                                                     the picture from histogram tables\n"
    "\n"
    "Examples:\n"
    "  vandu_gcstat -j 4 bins/*.fa > bins_gc.tsv\n"
    "      one row per genome of a folder of bins, 4 files at a time\n"
    "  vandu_gcstat -H --plot run42_gc.svg run42_R1.fastq.gz run42_R2.fastq.gz > run42_gc.tsv\n"
    "      the GC distribution of a run's reads, as a table and as a picture\n"
    "  vandu_gcstat -w 1000 -s 500 genome.fa.gz > genome_gc.bedGraph\n"
    "      a bedGraph track of GC in 1 kbp windows every 500 bp, for a genome browser\n"
    "  vandu_gcstat -w 1000 --files-out f.tsv --records-out r.tsv.gz --hist-out h.tsv \\\n"
    "      --windows-out w.bedGraph.gz --plot gc.svg shard/*.fa.gz\n"
    "      every table from one read of the files, each to its own file\n"
    "\n"
    "Documentation: README.md and docs/, one page a topic, in " VANDU_DOC_DIR "\n";

// The comparison of sizes is strict: a name that is nothing but the suffix, such as ".gz", does
// not count as ending with it, and output_kind then takes it as plain text.
bool ends_with(const std::string& text, std::string_view end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A whole positive number no larger than `max`, or the reason it is not.
std::variant<int64_t, std::string> positive(const std::string& option, const std::string& text,
                                            int64_t max) {
  // Stays 0 when from_chars fails, so a failed parse can't pass the value > 0 test either.
  int64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars skips no blanks and takes no plus sign, so " 5" and "+5" are refused. On overflow
  // it still moves `stop` past the digits, which keeps `whole` true and lets the two messages
  // below be told apart.
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  const bool whole = !text.empty() && stop == end;
  if (whole && ec == std::errc() && value > 0 && value <= max) return value;
  // Too large is told apart from not a number: twenty nines overflow int64_t and get the "no
  // larger than" text, while "12x" stops at the x and "-5" is below 1, so both get the last
  // message. The test for '-' keeps a huge negative number, which is also out of range, from being
  // called too large.
  if (whole && text[0] != '-' && (ec == std::errc::result_out_of_range || value > max))
    return option + " needs a number no larger than " + std::to_string(max) + ", not '" + text +
           "'";
  return option + " needs a positive number, not '" + text + "'";
}

// CLI11 messages may span lines; a reason is one line.
std::string one_line(std::string text) {
  // Newlines become blanks first, so that a trailing newline is then trimmed along with the
  // trailing blanks.
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// How messages name an option: by its short name when it has one.
std::string shown(const CLI::Option& option) {
  if (!option.get_snames().empty()) return "-" + option.get_snames()[0];
  if (!option.get_lnames().empty()) return "--" + option.get_lnames()[0];
  return option.get_name(true);
}

// The option CLI11 names `name` in its messages (its first long name, else
// its short one, else its positional name), or null.
const CLI::Option* named(const CLI::App& app, std::string_view name) {
  // Both spellings are compared because get_name() gives the dashed name and get_name(true) the
  // positional one, the only name FILE has.
  for (const CLI::Option* option : app.get_options())
    if (option->get_name() == name || option->get_name(true) == name) return option;
  return nullptr;
}

// What an option's value is, from the name its help gives the value.
std::string value_of(const CLI::Option& option) {
  // The words hang on the type_name strings given in parse_options: "F", "FILE" and "FILE.svg" all
  // start with F. An option added with another type name falls to "a value" unless it is listed
  // here.
  const std::string type = option.get_type_name();
  if (type == "N" || type == "M") return "a positive number";
  if (type == "DIR") return "a folder name";
  if (type.starts_with("F")) return "a file name";
  return "a value";
}

// The first argument CLI11 could not place, as typed: an unknown option
// (without its "=VALUE"), or a letter of a group of short options.
std::string unknown(const std::string& extra, const std::vector<std::string>& args) {
  // With no '=' in the argument, find gives npos and substr keeps the whole of it: "--foo=3" and
  // "--foo" are both told as '--foo'.
  if (extra.starts_with("--")) return "unknown option '" + extra.substr(0, extra.find('=')) + "'";
  // What is left of "-r=yes" is "-=yes", which the user never typed. The loop looks for an
  // argument that starts with a dash, is longer than this rest and ends in "=yes", and shows that
  // one instead.
  if (extra.starts_with("-=")) {
    // A value after a short flag (-r=yes): CLI11 keeps what follows the flag.
    for (const std::string& arg : args)
      if (arg.size() > extra.size() && arg[0] == '-' && arg.ends_with(extra.substr(1)))
        return "unknown option '" + arg + "'";
  }
  // One letter is named out of a group: a rest of "-xyz" is told as '-x'.
  if (extra.starts_with("-")) return "unknown option '" + extra.substr(0, 2) + "'";
  return "unexpected argument '" + extra + "'";
}

// The fault CLI11 found, in plain words.
std::string reason(const CLI::App& app, const CLI::ParseError& error,
                   const std::vector<std::string>& args) {
  // Arguments that could not be placed are told before the error's own text is looked at, and the
  // first of them decides the message.
  const std::vector<std::string> extras = app.remaining();
  if (!extras.empty()) return unknown(extras[0], args);
  const std::string what = one_line(error.what());
  // "NAME: ..." or "NAME requires NAME", "NAME excludes NAME".
  std::string_view named_first = what;
  // 19 is the length of the prefix just tested, its closing blank included; the option's name
  // starts right after it.
  if (named_first.starts_with("Could not convert: ")) named_first.remove_prefix(19);
  // find_first_of stops at a colon or a blank, whichever comes first, so "--plot: ..." and "--step
  // requires --window" both give the leading name. The result owns its text.
  const std::string first(named_first.substr(0, named_first.find_first_of(": ")));
  const CLI::Option* option = named(app, first);
  // Finds the option named after `between`. All the text that follows has to be a name, or the
  // lookup gives null and the caller falls through to CLI11's own wording.
  const auto second = [&](std::string_view between) -> const CLI::Option* {
    const size_t at = what.find(between);
    return at == std::string::npos ? nullptr : named(app, what.substr(at + between.size()));
  };
  // The type of the error picks the wording. For "--step requires --window" both names are looked
  // up and shown by their short forms, giving "-s needs -w". A branch that can't find its options
  // returns nothing and drops to the general text at the end.
  if (dynamic_cast<const CLI::ExcludesError*>(&error)) {
    if (const CLI::Option* other = second(" excludes "); option && other)
      return shown(*option) + " and " + shown(*other) + " exclude each other";
  } else if (dynamic_cast<const CLI::RequiresError*>(&error)) {
    if (const CLI::Option* other = second(" requires "); option && other)
      return shown(*option) + " needs " + shown(*other);
  } else if (dynamic_cast<const CLI::RequiredError*>(&error)) {
    if (option) return "no " + option->get_name(true) + " given";
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    // Tested before the general case: an option given too often and one left without its value are
    // both an ArgumentMismatch, and CLI11's "At Most" is what tells them apart.
    if (option && what.find("At Most") != std::string::npos)
      return shown(*option) + " is given more than once";
    if (option) return shown(*option) + " needs " + value_of(*option);
  } else if (dynamic_cast<const CLI::ConversionError*>(&error)) {
    if (option) return shown(*option) + " takes no value";
  }
  // The reason follows "vandu_gcstat: " on the line, so CLI11's capital is lowered. The cast to
  // unsigned char is needed because tolower is undefined for negative values other than EOF.
  if (!what.empty())
    return char(std::tolower(static_cast<unsigned char>(what[0]))) + what.substr(1);
  return "bad command line";
}

// True for options whose value is required. Flags expect no items at the least, and the positional
// FILE is left out, so an empty FILE argument is not refused by parse_with's check.
bool takes_value(const CLI::Option* option) {
  return option && option->nonpositional() && option->get_items_expected_min() > 0;
}

// `args` with every empty inline value ("--plot=", "-o=", "-ro=") given as
// the empty argument it stands for ("--plot" ""), which CLI11 would otherwise
// pass over to take the next argument as the value; an empty value is then a
// fault like any other. Nothing after "--" is an option.
std::vector<std::string> given_empty_values(const CLI::App& app,
                                            const std::vector<std::string>& args) {
  std::vector<std::string> out;
  bool options = true;
  for (const std::string& arg : args) {
    out.push_back(arg);
    // The shortest argument of interest is "-o=", three characters. "--" is shorter and so always
    // lands here, where it turns `options` off for good; the arguments after it are copied as they
    // are.
    if (!options || arg.size() < 3 || arg[0] != '-' || arg.back() != '=') {
      options = options && arg != "--";
      continue;
    }
    if (arg[1] == '-') {
      // "--NAME=": NAME's value is what follows its first '='.
      if (arg.find('=') + 1 == arg.size() &&
          takes_value(app.get_option_no_throw(arg.substr(0, arg.size() - 1)))) {
        // "--plot=" becomes "--plot" followed by an empty argument. "--plot=a=" also ends in '=',
        // but its first '=' is not the last character, so its value "a=" is left alone.
        out.back().pop_back();
        out.emplace_back();
      }
      continue;
    }
    // A group of short options: the first that takes a value takes the rest.
    for (size_t i = 1; i < arg.size(); ++i) {
      // Walks the group letter by letter. In "-ro=", r is a flag and is passed over, and o at
      // index 2 takes a value.
      const CLI::Option* option = app.get_option_no_throw(std::string{'-', arg[i]});
      // An unknown letter ends the walk and the argument stays as typed, for CLI11 to report. The
      // '=' of "-r=" ends it in the same way.
      if (!option) break;
      if (!takes_value(option)) continue;
      // Holds when nothing but the final '=' follows the letter: for "-ro=", 2 + 2 is the size 4,
      // so it becomes "-ro" and an empty argument. For "-oa=", 1 + 2 is not 4, and "a=" stays as
      // the value of o.
      if (i + 2 == arg.size()) {
        out.back().pop_back();
        out.emplace_back();
      }
      break;
    }
  }
  return out;
}

// One --*-out option: its long name, the table it writes and its help text.
struct OutOption {
  const char* name;
  Mode table;
  const char* help;
};
// parse_options adds the options in this order and ties the last of them to -w, so --windows-out
// has to stay last. No table may appear twice, because out_option returns the first match.
constexpr OutOption kOutOptions[] = {
    {"--files-out", Mode::files, "also write the per-file table to F"},
    {"--records-out", Mode::records, "also write the per-record table to F"},
    {"--hist-out", Mode::histogram, "also write the histogram table to F"},
    {"--windows-out", Mode::windows,
     "also write the windows (bedGraph, or with --window-table the table; F.bw: bigWig) to F"},
};

// The option that writes `table` to its own file.
const char* out_option(Mode table) {
  for (const OutOption& out : kOutOptions)
    if (out.table == table) return out.name;
  return "";
}

const char* table_name(Mode table) {
  switch (table) {
    case Mode::files: return "per-file";
    case Mode::records: return "per-record";
    case Mode::histogram: return "histogram";
    case Mode::windows: return "windows";
  }
  return "";
}

// Where messages say a table goes.
std::string place(const std::string& path) { return path == "-" ? "standard output" : path; }

// Every table of the run and where it goes (see Options::tables), or the
// usage error. `outs`: the --*-out options given, in the order above.
std::variant<std::vector<TableOutput>, std::string> table_outputs(
    const Options& o, bool output_given, bool mode_given,
    const std::vector<std::pair<Mode, std::string>>& outs) {
  // Each table, and how messages name what asked for it.
  std::vector<std::pair<TableOutput, std::string>> tables;
  // Whether the mode's own table already has a --*-out file.
  bool own_file = false;
  for (const auto& out : outs) own_file = own_file || out.first == o.mode;
  // The mode's table is added in three cases: no --*-out was given, -o was given, or the mode was
  // asked for and has no file of its own. "--hist-out h.tsv" alone writes just the histogram; "-w
  // 1000 --files-out f.tsv" also sends windows to standard output; "-w 1000 --windows-out
  // w.bedGraph" sends nothing there.
  if (outs.empty() || output_given || (mode_given && !own_file))
    tables.push_back(
        {{o.mode, o.output},
         output_given ? std::string("-o") : std::string("the ") + table_name(o.mode) + " table"});
  for (const auto& [table, path] : outs) {
    const std::string option = out_option(table);
    // Each --*-out names a different table, so a clash can only be with the mode's table in front,
    // and that happens just when -o was given: "-H -o a --hist-out b" is refused.
    if (!tables.empty() && tables[0].first.table == table)
      return tables[0].second + " and " + option + " write the same table";
    tables.push_back({{table, path}, option});
  }
  std::vector<std::pair<std::string, std::string>> paths;  // and what writes there
  // Gives the option that already claimed a path, or null. The pointer leads into `paths`, so it
  // has to be used before the next emplace_back, which may move the elements.
  const auto writer = [&paths](const std::string& path) -> const std::string* {
    for (const auto& [p, option] : paths)
      if (p == path) return &option;
    return nullptr;
  };
  std::vector<TableOutput> result;
  for (const auto& [t, option] : tables) {
    // An empty path and "-" both mean standard output; giving them one spelling makes "-o -" and a
    // default output collide as they should.
    const std::string path = t.path.empty() ? "-" : t.path;
    if (const std::string* other = writer(path))
      return *other + " and " + option + " both write to " + place(path);
    paths.emplace_back(path, option);
    // The name alone decides that a track is wanted. A track holds windows, so another table sent
    // to a .bw name is refused here, and so are the count rows of --window-table.
    if (output_kind(path) == OutputKind::bigwig) {
      if (t.table != Mode::windows) return option + " " + path + ": a bigWig track needs -w";
      if (o.window_table)
        return option + " " + path + ": a bigWig track holds no --window-table rows";
    }
    // The table keeps its path as given, so whoever reads Options::tables still meets both the
    // empty string and "-".
    result.push_back(t);
  }
  // The picture shares the check: "--plot -" with a table on standard output is refused. An empty
  // plot path means no picture and is not compared.
  if (const std::string* other = o.plot.empty() ? nullptr : writer(o.plot))
    return *other + " and --plot both write to " + place(o.plot);
  return result;
}

}  // namespace

bool Options::writes(Mode table) const {
  for (const TableOutput& t : tables)
    if (t.table == table) return true;
  return false;
}

bool Options::draws_windows() const { return writes(Mode::windows); }

// Runs in three steps: empty inline values are split off, CLI11 parses, and then empty values are
// refused. The last step depends on the first, since it can only see a value that reached its
// option as an empty string.
std::optional<Exit> parse_with(CLI::App& app, const std::vector<std::string>& args,
                               const std::function<std::string(const std::string&)>& usage) {
  // CLI11 takes the arguments last first.
  const std::vector<std::string> given = given_empty_values(app, args);
  std::vector<std::string> reversed(given.rbegin(), given.rend());
  // The help and version exceptions derive from ParseError, so their handlers must stand before
  // the general one, or --help would end with status 2.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return Exit{0, app.help(), ""};
  } catch (const CLI::CallForAllHelp&) {
    return Exit{0, app.help(), ""};
  } catch (const CLI::CallForVersion& e) {
    return Exit{0, std::string(e.what()) + "\n", ""};
  } catch (const CLI::ParseError& e) {
    return Exit{2, "", usage(reason(app, e, args))};
  }
  // CLI11 accepts an empty string as a value, so the check is made on the raw results once parsing
  // has succeeded. It reports the first such option in the order the options were added.
  for (const CLI::Option* option : app.get_options()) {
    if (!takes_value(option)) continue;
    const std::vector<std::string>& values = option->results();
    if (std::find(values.begin(), values.end(), "") != values.end())
      return Exit{2, "", usage(shown(*option) + " needs " + value_of(*option))};
  }
  return std::nullopt;
}

OutputKind output_kind(const std::string& path) {
  // These suffixes are matched with their case as written, so "x.BW" is text. The bigWig test and
  // the .gz test can't both hold for one name.
  if (ends_with(path, ".bw") || ends_with(path, ".bigWig") || ends_with(path, ".bigwig"))
    return OutputKind::bigwig;
  if (ends_with(path, ".gz")) return OutputKind::bgzf;
  return OutputKind::text;
}

std::string usage_text(std::string_view command, std::string_view synopsis,
                       const std::string& reason) {
  std::string text;
  if (!reason.empty()) text += "vandu_gcstat: " + reason + "\n";
  const std::string program =
      command.empty() ? "vandu_gcstat" : "vandu_gcstat " + std::string(command);
  text += "Usage: " + program + " ";
  text += synopsis;
  text += "\nTry '" + program + " --help'\n";
  return text;
}

std::string usage_error(const std::string& reason) { return usage_text("", kSynopsis, reason); }

// Declares the options, lets parse_with fill them, then settles what CLI11 was not asked to check:
// number ranges, the mode, where each table goes and whether there is input. The first fault found
// ends the parse with a usage error of status 2.
std::variant<Options, Exit> parse_options(const std::vector<std::string>& args,
                                          bool input_readable) {
  CLI::App app(
      "GC content of FASTA/FASTQ files (plain, gzip, BGZF, zstd, xz or bzip2; '-' is standard input), "
      "of the members of tar and zip archives (ARCHIVE:MEMBER) and of SAM/BAM/CRAM reads: "
      "one row per file by default, per record, per window or as a histogram over "
      "the records, tab-separated.",
      "vandu_gcstat");
  Options o;
  bool records = false, histogram = false;
  // The numbers are taken as text and turned into integers by positive(), so that a bad one gets
  // this program's wording and limits and not CLI11's conversion error.
  std::string window, step, threads;
  auto* r = app.add_flag("-r,--records", records,
                         "one row per record: file name length gc at gc_percent");
  auto* w = app.add_option("-w,--window", window,
                           "bedGraph of windows of N bases: name start end gc_percent")
                ->type_name("N");
  app.add_option("-s,--step", step, "start a window every M bases (default: N)")
      ->type_name("M")
      ->needs(w);
  app.add_flag("--window-table", o.window_table,
               "instead of bedGraph, every window as a row: file name start end gc at other "
               "gc_percent")
      ->needs(w);
  auto* h = app.add_flag("-H,--histogram", histogram,
                         "101 rows per file: file gc_percent records, for 0 ... 100");
  // The three exclusions cover every pair of -r, -w and -H, so at most one of them can be set once
  // parsing succeeds.
  r->excludes(w)->excludes(h);
  w->excludes(h);
  app.add_option("--plot", o.plot, "also draw each file's per-record GC distribution as SVG")
      ->type_name("FILE.svg");
  app.add_option("--multiqc", o.multiqc,
                 "also write MultiQC custom-content files (the distribution as a line graph, "
                 "general statistics) into DIR")
      ->type_name("DIR");
  app.add_option("-o,--output", o.output,
                 "write the table to FILE instead of standard output (FILE.gz: BGZF; FILE.bw or "
                 "FILE.bigWig: the windows as a bigWig track)")
      ->type_name("FILE");
  // Sized once and never grown: each option keeps a reference to its outs[i].second until parsing
  // is done, and a reallocation would leave those references dangling.
  std::vector<std::pair<Mode, std::string>> outs(std::size(kOutOptions));
  std::vector<CLI::Option*> out_options;
  for (size_t i = 0; i < outs.size(); ++i) {
    outs[i].first = kOutOptions[i].table;
    out_options.push_back(
        app.add_option(kOutOptions[i].name, outs[i].second, kOutOptions[i].help)->type_name("F"));
  }
  // The last entry is --windows-out, which has nothing to write unless -w is given.
  out_options.back()->needs(w);
  app.add_option("-R,--reference", o.reference,
                 "the reference FASTA of CRAM input (default: found by REF_PATH, REF_CACHE or "
                 "the CRAM's header)")
      ->type_name("FILE");
  app.add_option("-j,--threads", threads,
                 "files read at once (default: the processors available; more than the "
                 "processors is taken as the processors)")
      ->type_name("N");
  app.add_option("FILE", o.files,
                 "FASTA, FASTQ, tar, zip, SAM, BAM or CRAM input; '-' is standard input, "
                 "which is read when no FILE is given and it is a pipe or a file")
      ->type_name("");
  app.set_version_flag("-V,--version", std::string("vandu_gcstat ") + VANDU_VERSION);
  app.footer(kFooter);

  // Nothing bound above holds its parsed value before this call, so the checks on the settings
  // come after it.
  if (auto exit = parse_with(app, args, usage_error)) return *exit;
  const auto fault = [](const std::string& reason) { return Exit{2, "", usage_error(reason)}; };

  // Without -r, -H or -w the mode stays at its default, one row per file.
  if (records) o.mode = Mode::records;
  if (histogram) o.mode = Mode::histogram;
  if (!window.empty() || w->count() > 0) {
    o.mode = Mode::windows;
    const auto n = positive("-w", window, std::numeric_limits<int64_t>::max());
    if (auto* reason = std::get_if<std::string>(&n)) return fault(*reason);
    o.window = std::get<int64_t>(n);
    // The step defaults to the window size, so windows lie end to end. "-w 1000 -s 500" replaces
    // it with 500, and each window then overlaps the next by half. The replacement can stay inside
    // this block because -s is refused without -w.
    o.step = o.window;
    if (!step.empty() || app.count("--step") > 0) {
      const auto m = positive("-s", step, std::numeric_limits<int64_t>::max());
      if (auto* reason = std::get_if<std::string>(&m)) return fault(*reason);
      o.step = std::get<int64_t>(m);
    }
  }
  // Only the options that were given are passed on, in the order of kOutOptions and not of the
  // command line; their tables are written in that order.
  std::vector<std::pair<Mode, std::string>> given;
  for (size_t i = 0; i < outs.size(); ++i)
    if (out_options[i]->count() > 0) given.push_back(outs[i]);
  // o.mode and o.window_table must be settled by now, since the choice of tables and the bigWig
  // checks read them.
  auto tables =
      table_outputs(o, app.count("--output") > 0, records || histogram || w->count() > 0, given);
  if (auto* reason = std::get_if<std::string>(&tables)) return fault(*reason);
  o.tables = std::move(std::get<std::vector<TableOutput>>(tables));
  // When -j is absent, threads stays 0, which means one per processor; "-j 0" itself is refused.
  // The limit passed to positive() is that of int, so the cast below can't lose digits.
  if (app.count("--threads") > 0) {
    const auto j = positive("-j", threads, std::numeric_limits<int>::max());
    if (auto* reason = std::get_if<std::string>(&j)) return fault(*reason);
    o.threads = int(std::get<int64_t>(j));
  }
  // No FILE: standard input, when it is something to read (a pipe, a socket,
  // a file); from a terminal (nobody would type sequence there), /dev/null or
  // another device, FILE was forgotten, and the usage is the answer.
  if (o.files.empty()) {
    // With an empty reason the text holds just the usage lines, and the status is still 2.
    if (!input_readable) return Exit{2, "", usage_error("")};
    o.files.push_back("-");
  }
  return o;
}

}  // namespace gcstat

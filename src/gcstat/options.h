// The command line of vandu_gcstat: what to print for the files given, and
// how. Parsing never prints and never exits: it returns either the settings of
// a run or the text and status to end with, so that it can be tested in
// process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace gcstat {

enum class Mode {
  files,      // one row per file
  records,    // -r: one row per record
  windows,    // -w N: bedGraph (or bigWig), one row per window holding A, C, G or T,
              // or with --window-table a table of every window
  histogram,  // -H: 101 rows per file, records by rounded GC percent
};

// What -o writes: text as it is, text in BGZF blocks (a name ending .gz), or
// a bigWig track (a name ending .bw or .bigWig, windows only).
enum class OutputKind { text, bgzf, bigwig };

OutputKind output_kind(const std::string& path);

// One table a run writes, and where: the mode's table goes to -o (standard
// output by default), and each --files-out, --records-out, --hist-out and
// --windows-out writes its table to a file of its own, all from one read.
struct TableOutput {
  Mode table = Mode::files;
  std::string path;  // empty or "-": standard output
};

struct Options {
  Mode mode = Mode::files;
  int64_t window = 0;  // bases per window (windows mode)
  int64_t step = 0;    // bases between window starts (windows mode; the window size by default)
  bool window_table = false;  // --window-table: every window as a row of counts, not bedGraph
  int threads = 0;            // files read at once; 0: one per processor available
  std::string output;         // -o; empty: standard output
  std::string plot;           // --plot; empty: no picture
  std::string multiqc;        // --multiqc DIR; empty: no MultiQC files
  std::string reference;      // -R: the reference FASTA of CRAM input; empty: htslib's lookup
  std::vector<std::string> files;
  // Every table written, the mode's first when it is written at all: with
  // --*-out options and no -o, the mode's table goes to standard output only
  // when -r, -H or -w asked for it and it has no --*-out of its own.
  std::vector<TableOutput> tables;

  bool writes(Mode table) const;
  // The picture and MultiQC files show the windows' GC when windows are
  // written (-w), the records' otherwise, whatever other tables are written.
  bool draws_windows() const;
};

// What to do instead of a run: print `out` on standard output and `err` on
// standard error, then end with `status` (help and version: 0; a usage error:
// 2, see usage_text).
struct Exit {
  int status = 0;
  std::string out;
  std::string err;
};

// args excludes the program's name. With no FILE the run reads standard
// input ("-") when `input_readable` (the program passes whether it is a pipe
// or FIFO, a socket or a regular file); otherwise (a terminal, /dev/null,
// another device) the answer is the usage. An option's value given empty
// ("-o ''", "--plot=") is a usage error.
std::variant<Options, Exit> parse_options(const std::vector<std::string>& args,
                                          bool input_readable = true);

// Parses `args` with `app` (the program's or a command's options): nothing,
// or the exit for help, version or a usage error, whose text `usage` makes
// from the fault, worded as a reason (usage_text).
std::optional<Exit> parse_with(CLI::App& app, const std::vector<std::string>& args,
                               const std::function<std::string(const std::string&)>& usage);

// What a usage error prints on standard error, each line with its newline:
//   vandu_gcstat: REASON
//   Usage: vandu_gcstat [COMMAND] SYNOPSIS (its lines as given)
//   Try 'vandu_gcstat [COMMAND] --help'
// With an empty reason, its first line is left out.
std::string usage_text(std::string_view command, std::string_view synopsis,
                       const std::string& reason);
// The program's (no command).
std::string usage_error(const std::string& reason);

}  // namespace gcstat

// The command line of vandu_gcstat: what to print for the files given, and
// how. Parsing never prints and never exits: it returns either the settings of
// a run or the text and status to end with, so that it can be tested in
// process.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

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

struct Options {
  Mode mode = Mode::files;
  int64_t window = 0;  // bases per window (windows mode)
  int64_t step = 0;    // bases between window starts (windows mode; the window size by default)
  bool window_table = false;  // --window-table: every window as a row of counts, not bedGraph
  int threads = 0;            // files read at once; 0: one per processor available
  std::string output;         // -o; empty: standard output
  std::string plot;           // --plot; empty: no picture
  std::string multiqc;        // --multiqc DIR; empty: no MultiQC files
  std::vector<std::string> files;
};

// What to do instead of a run: print `out` on standard output and `err` on
// standard error, then end with `status` (help and version: 0; a usage error:
// 2, one usage line on standard error naming the fault).
struct Exit {
  int status = 0;
  std::string out;
  std::string err;
};

// args excludes the program's name.
std::variant<Options, Exit> parse_options(const std::vector<std::string>& args);

// The one line printed for a usage error (with its newline).
std::string usage_line(const std::string& reason);

}  // namespace gcstat

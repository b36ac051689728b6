// Helpers shared by vandu_gcstat's tests: running the built program, reading
// its tables back, the texts its messages and headers give, and test folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gcstat/writers/format.h"
#include "support.h"

namespace testing_support {

// prefix, number, suffix (std::string's operator+ on a literal and a
// temporary trips a false -Wrestrict in GCC 12).
std::string numbered(const char* prefix, long number, const char* suffix = "");

// The gc_percent column's text for the two counts.
std::string percent_text(int64_t gc, int64_t at);

// Runs the built vandu_gcstat with `args` in `cwd`; standard input is /dev/null
// or a pipe fed with `input`.
Output run_gcstat(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string* input = nullptr);

// A text's lines, without their line ends (a last line without one too).
std::vector<std::string_view> lines_of(std::string_view text);

// A tab-separated text as rows of fields.
std::vector<std::vector<std::string>> table(const std::string& text);

// The warning of a file without records.
std::string no_records(const std::string& file);

// The header line of the per-file table.
inline const std::string kHeader(gcstat::kFilesHeader);

// A run of the built program and what it must give.
struct RunCase {
  const char* name;
  std::vector<std::string> args;  // run in the folder the test names
  std::string out;
  std::string err;
  int status;
};

// The text of a gzip (or BGZF) file.
std::string gunzip(const std::string& path);

// Random FASTA text: `records` records of 0 to 300 bases, some of them N.
std::string random_fasta(int records, unsigned seed);

// A folder of many small sequence files (FASTA and FASTQ, some gzip- or
// zstd-compressed, one empty, one under a name past tar's 100 bytes) with two
// files among them that are no sequence text, and the list of all of them in
// archive order (`list`).
struct Genomes {
  TempDir dir;
  std::vector<std::string> sequences;  // the sequence files, in order
  std::vector<std::string> others;     // README, MD5SUMS
  explicit Genomes(int count);
  // Runs a command in the folder.
  void make(const std::string& command) const;
};

}  // namespace testing_support

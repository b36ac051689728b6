// Helpers shared by vandu_gcstat's tests (gcstat_support.h).
#include "gcstat_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

namespace testing_support {

// The result is cut at 95 characters by the buffer. "g/m", 1007 and ".fa" give "g/m1007.fa".
std::string numbered(const char* prefix, long number, const char* suffix) {
  char text[96];
  std::snprintf(text, sizeof text, "%s%ld%s", prefix, number, suffix);
  return text;
}

std::string percent_text(int64_t gc, int64_t at) {
  std::string s;
  gcstat::append_percent(s, gc, at);
  return s;
}

Output run_gcstat(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string* input) {
  std::vector<std::string> argv = {"vandu_gcstat"};
  argv.insert(argv.end(), args.begin(), args.end());
  testing_support::RunOptions options;
  options.cwd = cwd;
  options.input = input;
  return testing_support::run_program(VANDU_GCSTAT_BIN, argv, options);
}

std::vector<std::vector<std::string>> table(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    size_t start = 0;
    // A line with n tabs gives n + 1 fields: "a\t\tb" becomes "a", "", "b", and an empty line
    // becomes one empty field.
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

// The views point into the caller's text, which must outlive them. Empty lines inside it are kept,
// but a final newline adds no extra line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t from = 0; from < text.size();) {
    const size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return lines;
}

std::string no_records(const std::string& file) {
  return "vandu_gcstat: " + file + ": warning: no records\n";
}

std::string gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return "(cannot open " + path + ")";
  std::string text;
  char buffer[1 << 16];
  // gzread gives 0 at the end and a negative number on an error. Either ends the loop, so after an
  // error the text read up to then is returned.
  for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  gzclose(f);
  return text;
}

std::string random_fasta(int records, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  for (int r = 0; r < records; ++r) {
    text += numbered(">s", r, "\n");
    // Zero is possible and leaves a header with no sequence line.
    const int length = int(rng() % 301);
    for (int i = 0; i < length; ++i) {
      text += "ACGTNacgt"[rng() % 9];
      // One test covers both line ends, so 120 bases close with a single newline at i = 119, not
      // with a blank line after it.
      if (i % 60 == 59 || i == length - 1) text += '\n';
    }
  }
  return text;
}

Genomes::Genomes(int count) {
  std::filesystem::create_directories(dir.path() + "/g/" + std::string(120, 'd'));
  std::string list;
  for (int i = 0; i < count; ++i) {
    std::string name = numbered("g/m", 1000 + i, i % 2 ? ".fa" : ".fq");
    // This path has 2 + 120 + 1 + 90 + 3 = 216 characters. As 7 is odd, its .fa ending still
    // matches the FASTA text chosen below, and neither compression applies to it.
    if (i == 7) name = "g/" + std::string(120, 'd') + "/" + std::string(90, 'n') + ".fa";
    const std::string text = i == 3  ? ""
                             : i % 2 ? random_fasta(1 + i % 9, unsigned(i))
                                     : testing_support::random_reads(1 + i % 7, unsigned(i), false);
    // Files 1, 6, 11 and so on are gzipped; file 3, the empty one, stays plain.
    if (i % 5 == 1) {
      name += ".gz";
      dir.write(name, testing_support::gzip(text));
    } else {
      dir.write(name, text);
    }
    // Files 4, 15 and 37 qualify, while 26 is already gzipped. With --rm only the .zst file is
    // left, the name that goes into the list.
    if (i % 11 == 4 && i % 5 != 1) {
      EXPECT_EQ(std::system(("cd '" + dir.path() + "' && zstd -q --rm " + name).c_str()), 0);
      name += ".zst";
    }
    sequences.push_back(name);
    list += name + "\n";
    // Puts the two other files right after sequence file count / 2, so that sequence files come
    // before them in the list and, from a count of 3, after them too.
    if (i == count / 2) {
      for (const char* other : {"g/README", "g/MD5SUMS"}) {
        dir.write(other, std::string("notes on ") + other + "\n");
        others.push_back(other);
        list += std::string(other) + "\n";
      }
    }
  }
  dir.write("list", list);
}

void Genomes::make(const std::string& command) const {
  // A failed command ends only this function; the calling test goes on unless it checks for the
  // failure.
  ASSERT_EQ(std::system(("cd '" + dir.path() + "' && " + command).c_str()), 0) << command;
}

}  // namespace testing_support

// vandu_gcstat's command line: the settings or usage error of each parse,
// where each table goes, and the built program's usage, help and version.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gcstat/options.h"
#include "gcstat/writers/format.h"
#include "gcstat_support.h"
#include "support.h"

using testing_support::data_path;
using testing_support::kHeader;
using testing_support::Output;
using testing_support::run_gcstat;
using testing_support::slurp;
using testing_support::table;
using testing_support::TempDir;

namespace {

// ------------------------------------------------------------ options

// A usage error of the program or of `command`: "vandu_gcstat: REASON" (no
// reason: no such line), the usage in lines that fit 80 columns, then where
// the help is.
void expect_usage_error(const std::string& err, const std::string& reason,
                        const std::string& command = "") {
  // Each check below works on whole lines, so the text is split first. std::getline yields no
  // extra empty line after a final newline, which makes lines.back() the last line of text.
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // ASSERT_* returns from this helper only, so a caller goes on after a failure here. This one has
  // to come before err.back(), which is undefined on an empty string.
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n') << err;
  // A command changes the usage and the help hint but not the reason's prefix. For "merge" the
  // lines wanted start with "Usage: vandu_gcstat merge [" and end with "Try 'vandu_gcstat merge
  // --help'", while the reason still follows plain "vandu_gcstat: ".
  const std::string program = command.empty() ? "vandu_gcstat" : "vandu_gcstat " + command;
  // Index of the "Usage:" line: 0 when no reason is expected, 1 after a reason line. An unexpected
  // reason therefore fails the prefix check at index 0.
  size_t usage = 0;
  if (!reason.empty()) {
    // Three lines is the least a message with a reason can have: the reason, one line of usage and
    // the hint. Stopping here keeps lines[0] in range.
    ASSERT_GE(lines.size(), 3u) << err;
    EXPECT_EQ(lines[0], "vandu_gcstat: " + reason);
    usage = 1;
  }
  // With no reason this is the first bound on the line count; it keeps lines[usage] and
  // lines.back() two different lines.
  ASSERT_GE(lines.size(), usage + 2) << err;
  // rfind with position 0 can match only at the start, so the result is 0 for a line with this
  // prefix and npos otherwise, without searching the rest of the line.
  EXPECT_EQ(lines[usage].rfind("Usage: " + program + " [", 0), 0u) << err;
  // The range lies strictly between the usage line and the hint, and is empty when the usage fits
  // on one line. Writing i + 1 < size() avoids subtracting from an unsigned size.
  for (size_t i = usage + 1; i + 1 < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind("        [", 0), 0u) << err;  // the usage, continued
  EXPECT_EQ(lines.back(), "Try '" + program + " --help'");
  // The reason line is left out of the width check because it quotes what the user typed: the one
  // for "-w 99999999999999999999" already runs past 80 columns. Sizes are bytes, which equal
  // columns for ASCII text.
  for (size_t i = usage; i < lines.size(); ++i) EXPECT_LE(lines[i].size(), 80u) << lines[i];
}

// One command line and what its parse must give. The rows are positional aggregates, so a new or
// moved field means editing each row of the table in step.
struct OptionCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  std::vector<std::string> args;
  // A run: its settings. A usage error (status 2): the reason its first line
  // gives after "vandu_gcstat: ".
  int status;  // -1: a run
  // From here to files the values count only for a run. The rows with status 2 fill them with
  // Mode::files, zeros and empty strings, which the test does not compare.
  gcstat::Mode mode;
  // Zero means the option was not given, since "-w 0" and "-s 0" are themselves refused. A window
  // without a step expects the step to equal it: "-w 100" gives 100 and 100.
  int64_t window, step;
  // Zero stands for no -j on the command line; a typed 0 is a usage error, so the two can't be
  // confused.
  int threads;
  // Empty when the option was not given; an empty value typed by the user is a usage error
  // instead. "-" is kept as typed.
  std::string output, plot;
  // In command-line order, wherever the options stand between them. With no FILE the parse itself
  // puts in a single "-".
  std::vector<std::string> files;
  const char* reason;  // for status 2
};

using gcstat::Mode;
// clang-format off
const std::vector<OptionCase> kOptionCases = {
    {"one_file", {"a.fa"}, -1, Mode::files, 0, 0, 0, "", "", {"a.fa"}, ""},
    {"many_files_and_stdin", {"a.fa", "-", "b.fq.gz"}, -1, Mode::files, 0, 0, 0, "", "", {"a.fa", "-", "b.fq.gz"}, ""},
    {"records", {"-r", "a.fa"}, -1, Mode::records, 0, 0, 0, "", "", {"a.fa"}, ""},
    {"records_long", {"--records", "a.fa"}, -1, Mode::records, 0, 0, 0, "", "", {"a.fa"}, ""},
    {"window_step_defaults_to_size", {"-w", "100", "a.fa"}, -1, Mode::windows, 100, 100, 0, "", "", {"a.fa"}, ""},
    {"window_and_step", {"--window=1000", "-s", "250", "a.fa"}, -1, Mode::windows, 1000, 250, 0, "", "", {"a.fa"}, ""},
    {"step_wider_than_window", {"-w5", "--step", "7", "a.fa"}, -1, Mode::windows, 5, 7, 0, "", "", {"a.fa"}, ""},
    {"histogram", {"-H", "a.fa"}, -1, Mode::histogram, 0, 0, 0, "", "", {"a.fa"}, ""},
    {"outputs_and_threads", {"-j", "3", "-o", "t.tsv", "--plot", "p.svg", "a.fa", "b.fa"}, -1, Mode::files, 0, 0, 3, "t.tsv", "p.svg", {"a.fa", "b.fa"}, ""},
    {"options_after_files", {"a.fa", "-H", "b.fa", "--threads=2"}, -1, Mode::histogram, 0, 0, 2, "", "", {"a.fa", "b.fa"}, ""},
    {"file_named_like_an_option_after_dashes", {"-r", "--", "-x.fa"}, -1, Mode::records, 0, 0, 0, "", "", {"-x.fa"}, ""},
    {"no_file_reads_standard_input", {}, -1, Mode::files, 0, 0, 0, "", "", {"-"}, ""},
    {"options_but_no_file", {"-r", "-j", "2"}, -1, Mode::records, 0, 0, 2, "", "", {"-"}, ""},
    {"unknown_long_option", {"--gc", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "unknown option '--gc'"},
    {"unknown_short_option", {"-x", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "unknown option '-x'"},
    {"window_zero", {"-w", "0", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a positive number, not '0'"},
    {"window_negative", {"-w", "-5", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a positive number, not '-5'"},
    {"window_not_a_number", {"-w", "1k", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a positive number, not '1k'"},
    {"window_too_large", {"-w", "99999999999999999999", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a number no larger than 9223372036854775807, not '99999999999999999999'"},
    {"window_without_number", {"a.fa", "-w"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a positive number"},
    {"step_zero", {"-w", "10", "-s", "0", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-s needs a positive number, not '0'"},
    {"step_without_window", {"-s", "10", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-s needs -w"},
    {"threads_zero", {"-j", "0", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-j needs a positive number, not '0'"},
    {"threads_past_int", {"-j", "4294967296", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-j needs a number no larger than 2147483647, not '4294967296'"},
    {"threads_without_number", {"a.fa", "-j"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-j needs a positive number"},
    {"records_and_histogram", {"-r", "-H", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-r and -H exclude each other"},
    {"records_and_window", {"-r", "-w", "10", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-r and -w exclude each other"},
    {"window_and_histogram", {"-H", "-w", "10", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w and -H exclude each other"},
    {"window_given_twice", {"-w", "10", "-w", "20", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w is given more than once"},
    {"output_without_file", {"a.fa", "-o"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o needs a file name"},
    {"bigwig_output", {"-w", "10", "-o", "t.bw", "a.fa"}, -1, Mode::windows, 10, 10, 0, "t.bw", "", {"a.fa"}, ""},
    {"bgzf_records", {"-r", "-o", "t.tsv.gz", "a.fa"}, -1, Mode::records, 0, 0, 0, "t.tsv.gz", "", {"a.fa"}, ""},
    {"bigwig_without_window", {"-o", "t.bw", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o t.bw: a bigWig track needs -w"},
    {"bigwig_long_name_with_records", {"-r", "-o", "t.bigWig", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o t.bigWig: a bigWig track needs -w"},
    {"bigwig_window_table", {"-w", "5", "--window-table", "-o", "t.bw", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o t.bw: a bigWig track holds no --window-table rows"},
    {"window_table_without_window", {"--window-table", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--window-table needs -w"},
    {"unknown_option_with_value", {"--bogus=3", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "unknown option '--bogus'"},
    {"unknown_letter_of_a_group", {"-rx", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "unknown option '-x'"},
    {"unknown_option_before_other_faults", {"-r", "-H", "--bogus", "-w"}, 2, Mode::files, 0, 0, 0, "", "", {}, "unknown option '--bogus'"},
    {"value_to_a_flag", {"--records=maybe", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-r takes no value"},
    {"plot_without_file", {"a.fa", "--plot"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--plot needs a file name"},
    {"multiqc_without_folder", {"a.fa", "--multiqc"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--multiqc needs a folder name"},
    {"step_given_twice", {"-w", "9", "-s", "1", "--step=2", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-s is given more than once"},
    // An empty value, inline or given, is no value: never the next argument.
    {"records_out_empty_inline", {"--records-out=", "keep.fq"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--records-out needs a file name"},
    {"files_out_empty_inline", {"--files-out=", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--files-out needs a file name"},
    {"hist_out_empty_inline", {"--hist-out=", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--hist-out needs a file name"},
    {"windows_out_empty_inline", {"-w", "5", "--windows-out=", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--windows-out needs a file name"},
    {"output_empty_inline", {"--output=", "keep.fq"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o needs a file name"},
    {"output_short_empty_inline", {"-o=", "keep.fq"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o needs a file name"},
    {"output_empty_inline_in_a_group", {"-ro=", "keep.fq"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o needs a file name"},
    {"plot_empty_inline", {"--plot=", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--plot needs a file name"},
    {"multiqc_empty_inline", {"--multiqc=", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--multiqc needs a folder name"},
    {"window_empty_inline", {"--window=", "10", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a positive number"},
    {"window_short_empty_inline", {"-w=", "10", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a positive number"},
    {"step_empty_inline", {"-w", "9", "--step=", "3", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-s needs a positive number"},
    {"threads_empty_inline", {"-j=", "2", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-j needs a positive number"},
    {"output_empty", {"-o", "", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-o needs a file name"},
    {"plot_empty", {"--plot", "", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--plot needs a file name"},
    {"multiqc_empty", {"--multiqc", "", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--multiqc needs a folder name"},
    {"records_out_empty", {"--records-out", "", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "--records-out needs a file name"},
    {"window_empty", {"-w", "", "a.fa"}, 2, Mode::files, 0, 0, 0, "", "", {}, "-w needs a positive number"},
    // What is not an empty value stays as it was.
    {"output_dash_is_standard_output", {"-o", "-", "a.fa"}, -1, Mode::files, 0, 0, 0, "-", "", {"a.fa"}, ""},
    {"value_of_a_group_ending_in_equals", {"-or=", "a.fa"}, -1, Mode::files, 0, 0, 0, "r=", "", {"a.fa"}, ""},
    {"flag_with_empty_inline_value", {"--records=", "a.fa"}, -1, Mode::records, 0, 0, 0, "", "", {"a.fa"}, ""},
    {"file_named_like_an_empty_inline_value", {"--", "--plot="}, -1, Mode::files, 0, 0, 0, "", "", {"--plot="}, ""},
};
// clang-format on

class GcstatOptions : public ::testing::TestWithParam<OptionCase> {};

// Parses in-process, without starting the program, and takes one of two paths by the row's status:
// compare the settings field by field, or compare the exit and its message.
TEST_P(GcstatOptions, SettingsOrUsageError) {
  const OptionCase& c = GetParam();
  // The second argument, whether standard input can be read, is left to its default. The rows with
  // no FILE expect "-", so that default must count it as readable.
  const auto parsed = gcstat::parse_options(c.args);
  if (c.status < 0) {
    const auto* o = std::get_if<gcstat::Options>(&parsed);
    // The message after << is evaluated only when the assertion fails. That matters here:
    // std::get<Exit> on a parse that holds Options would throw.
    ASSERT_NE(o, nullptr) << std::get<gcstat::Exit>(parsed).err;
    EXPECT_EQ(o->mode, c.mode);
    EXPECT_EQ(o->window, c.window);
    EXPECT_EQ(o->step, c.step);
    EXPECT_EQ(o->threads, c.threads);
    EXPECT_EQ(o->output, c.output);
    EXPECT_EQ(o->plot, c.plot);
    EXPECT_EQ(o->files, c.files);
    // No row that ends as a run passes --window-table, so false holds for all of them. The true
    // case is checked on its own in GcstatOptionsOutput.
    EXPECT_FALSE(o->window_table);
    return;
  }
  const auto* e = std::get_if<gcstat::Exit>(&parsed);
  // ASSERT, not EXPECT: a faulty command line accepted as a run gives a null pointer here, and the
  // lines below dereference it.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status, c.status);
  EXPECT_EQ(e->out, "");
  expect_usage_error(e->err, c.reason);
}

// The lambda names each instance after its row, for example
// Cases/GcstatOptions.SettingsOrUsageError/window_zero, so one row can be picked with a filter
// instead of by its index.
INSTANTIATE_TEST_SUITE_P(Cases, GcstatOptions, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers what the row table above leaves out: the --window-table flag in a parse that succeeds,
// and the choice of output format from the file name alone.
TEST(GcstatOptionsOutput, WindowTableAndWhatTheOutputNameAsksFor) {
  const auto parsed = gcstat::parse_options({"-w", "8", "-s", "3", "--window-table", "a.fa"});
  const auto* o = std::get_if<gcstat::Options>(&parsed);
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(o->window_table);
  EXPECT_EQ(o->window, 8);
  EXPECT_EQ(o->step, 3);
  struct KindCase {
    const char* path;
    gcstat::OutputKind kind;
  };
  using gcstat::OutputKind;
  // The kind depends on how the name ends, with the case of the letters counting: "g.bigWig" and
  // "g.bigwig" are tracks but "t.GZ" is text. "g.bw.tsv" and "dir.gz/t.tsv" show that an ending
  // further left does not count, "gz" that the dot is needed, and ".bw" that something must stand
  // before it.
  const KindCase cases[] = {
      {"t.tsv", OutputKind::text},         {"t.tsv.gz", OutputKind::bgzf},
      {"g.bedgraph.gz", OutputKind::bgzf}, {"g.bw", OutputKind::bigwig},
      {"g.bigWig", OutputKind::bigwig},    {"g.bigwig", OutputKind::bigwig},
      {"g.bw.tsv", OutputKind::text},      {"gz", OutputKind::text},
      {".bw", OutputKind::text},           {"dir.gz/t.tsv", OutputKind::text},
      {"t.GZ", OutputKind::text},          {"", OutputKind::text},
  };
  for (const KindCase& c : cases) EXPECT_EQ(gcstat::output_kind(c.path), c.kind) << c.path;
}

// Help and version come back as an Exit like a usage error does, but with status 0 and the text in
// out instead of err. A caller can therefore print both kinds the same way.
TEST(GcstatOptionsHelp, HelpAndVersionOnStandardOutput) {
  for (const char* flag : {"-h", "--help"}) {
    const auto parsed = gcstat::parse_options({flag});
    const auto* e = std::get_if<gcstat::Exit>(&parsed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, 0);
    EXPECT_EQ(e->err, "");
    for (const char* option : {"--records", "--window", "--step", "--histogram", "--plot",
                               "--multiqc", "--output", "--threads", "--version"}) {
      // Only the presence of each option is required, not its place or wording, so the help can be
      // rearranged without touching this list.
      EXPECT_NE(e->out.find(option), std::string::npos) << flag << " lacks " << option;
    }
    // What GC percent and NA mean, and the README's three examples.
    for (const char* text :
         {"100 x (G+C) / (A+C+G+T)", "N and every other\nletter count in neither",
          "NA: no A, C, G or T", "vandu_gcstat -j 4 bins/*.fa > bins_gc.tsv",
          "vandu_gcstat -H --plot run42_gc.svg run42_R1.fastq.gz run42_R2.fastq.gz",
          "vandu_gcstat -w 1000 -s 500 genome.fa.gz > genome_gc.bedGraph"}) {
      // These texts are matched exactly, line breaks included: "N and every other\nletter" fails
      // if the help is wrapped at another word.
      EXPECT_NE(e->out.find(text), std::string::npos) << flag << " lacks " << text;
    }
  }
  for (const char* flag : {"-V", "--version"}) {
    // The extra "a.fa" shows that the version wins over a FILE given beside it; the parse yields
    // an Exit and not a run.
    const auto parsed = gcstat::parse_options({flag, "a.fa"});
    const auto* e = std::get_if<gcstat::Exit>(&parsed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, 0);
    // Only the start is checked, so this holds across releases; the exact number is checked on the
    // built program in GcstatUsage.HelpAndVersion.
    EXPECT_EQ(e->out.rfind("vandu_gcstat ", 0), 0u) << e->out;
    EXPECT_EQ(e->err, "");
  }
}

// With no FILE: standard input when it can be read (a pipe, a file), the
// usage when not (a terminal, a device); the faults of what is given come
// first, and "-" or a FILE given is read whatever standard input is.
TEST(GcstatOptionsNoFile, StandardInputWhenItCanBeRead) {
  struct Case {
    std::vector<std::string> args;
    // Passed as the second argument of parse_options, so the test can pretend to have a terminal
    // or a pipe without depending on how it was started.
    bool readable;
    std::vector<std::string> files;  // empty: a usage error
    const char* reason;              // its first line after "vandu_gcstat: "; "": none
  };
  // The rows come in contrasts. No FILE gives "-" when readable and the bare usage when not; "-"
  // or "a.fa" is accepted although unreadable; and "--bogus" gives the same reason either way, so
  // faults are judged before standard input is.
  const Case cases[] = {
      {{}, true, {"-"}, ""},
      {{"-H", "-o", "t.tsv"}, true, {"-"}, ""},
      {{}, false, {}, ""},
      {{"-r", "-j", "2"}, false, {}, ""},
      {{"-o", "keep.fq"}, false, {}, ""},
      {{"-"}, false, {"-"}, ""},
      {{"a.fa"}, false, {"a.fa"}, ""},
      {{"-w", "0"}, false, {}, "-w needs a positive number, not '0'"},
      {{"--records-out="}, false, {}, "--records-out needs a file name"},
      {{"--bogus"}, false, {}, "unknown option '--bogus'"},
      {{"--bogus"}, true, {}, "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    const auto parsed = gcstat::parse_options(c.args, c.readable);
    const auto* e = std::get_if<gcstat::Exit>(&parsed);
    if (!c.files.empty()) {
      // Reading e->err is sound although e should be null: the message is built only if the
      // assertion fails, and then e points to an Exit.
      ASSERT_EQ(e, nullptr) << e->err;
      EXPECT_EQ(std::get<gcstat::Options>(parsed).files, c.files);
      continue;
    }
    ASSERT_NE(e, nullptr) << c.readable;
    EXPECT_EQ(e->status, 2);
    EXPECT_EQ(e->out, "");
    expect_usage_error(e->err, c.reason);
  }
  // A request for help names no FILE either, so with unreadable standard input it could fall into
  // the usage error. Status 0 shows that help is settled first.
  const auto help = gcstat::parse_options({"--help"}, false);
  ASSERT_TRUE(std::holds_alternative<gcstat::Exit>(help));
  EXPECT_EQ(std::get<gcstat::Exit>(help).status, 0);
}

struct TableOutputCase {
  const char* name;
  std::vector<std::string> args;
  // Each table with its path, where "" is standard output. The order is part of the expectation
  // and is not that of the command line: "--windows-out w.bw --files-out f" expects files before
  // windows. A table of the asked mode that has no --*-out of its own comes first.
  std::vector<std::pair<Mode, std::string>> tables;  // empty: a usage error
  const char* reason;
};

// clang-format off
const std::vector<TableOutputCase> kTableOutputCases = {
    {"mode_table_alone", {"a.fa"}, {{Mode::files, ""}}, ""},
    {"outs_alone_leave_standard_output_empty", {"--files-out", "f", "--hist-out", "h", "a.fa"}, {{Mode::files, "f"}, {Mode::histogram, "h"}}, ""},
    {"asked_mode_still_on_standard_output", {"-r", "--files-out", "f", "a.fa"}, {{Mode::records, ""}, {Mode::files, "f"}}, ""},
    {"window_needed_for_windows_out", {"-w", "5", "--windows-out", "w.bw", "--files-out", "f", "a.fa"}, {{Mode::files, "f"}, {Mode::windows, "w.bw"}}, ""},
    {"windows_on_standard_output_beside_outs", {"-w", "5", "--files-out", "f", "a.fa"}, {{Mode::windows, ""}, {Mode::files, "f"}}, ""},
    {"mode_table_to_its_own_out", {"-H", "--hist-out", "h", "a.fa"}, {{Mode::histogram, "h"}}, ""},
    {"output_and_outs", {"-o", "t.tsv.gz", "--records-out", "r", "a.fa"}, {{Mode::files, "t.tsv.gz"}, {Mode::records, "r"}}, ""},
    {"table_twice", {"-H", "-o", "x", "--hist-out", "h", "a.fa"}, {}, "-o and --hist-out write the same table"},
    {"path_twice", {"-r", "-o", "x", "--files-out", "x", "a.fa"}, {}, "-o and --files-out both write to x"},
    {"standard_output_twice", {"-r", "--files-out", "-", "a.fa"}, {}, "the per-record table and --files-out both write to standard output"},
    {"plot_over_a_table", {"--plot", "f", "--files-out", "f", "a.fa"}, {}, "--files-out and --plot both write to f"},
    {"windows_out_without_window", {"--windows-out", "w", "a.fa"}, {}, "--windows-out needs -w"},
    {"bigwig_of_files", {"--files-out", "f.bw", "a.fa"}, {}, "--files-out f.bw: a bigWig track needs -w"},
    {"empty_name", {"--files-out", "", "a.fa"}, {}, "--files-out needs a file name"},
};
// clang-format on

class GcstatTableOutputs : public ::testing::TestWithParam<TableOutputCase> {};

TEST_P(GcstatTableOutputs, WhereEachTableGoes) {
  const TableOutputCase& c = GetParam();
  const auto parsed = gcstat::parse_options(c.args);
  // An empty list marks a usage error, so a row cannot express a run that writes no table.
  if (c.tables.empty()) {
    const auto* e = std::get_if<gcstat::Exit>(&parsed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, 2);
    expect_usage_error(e->err, c.reason);
    return;
  }
  const auto* o = std::get_if<gcstat::Options>(&parsed);
  ASSERT_NE(o, nullptr) << std::get<gcstat::Exit>(parsed).err;
  // Copied into pairs so that one comparison covers the number of tables, their order and their
  // paths, and a failure prints both lists whole.
  std::vector<std::pair<Mode, std::string>> got;
  for (const gcstat::TableOutput& t : o->tables) got.emplace_back(t.table, t.path);
  EXPECT_EQ(got, c.tables);
}

// The prefix Cases is used above too; the names stay distinct because the fixture's name is part
// of them.
INSTANTIATE_TEST_SUITE_P(Cases, GcstatTableOutputs, ::testing::ValuesIn(kTableOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ usage

// A usage error prints its reason, the usage and where the help is on
// standard error, nothing on standard output, and ends with status 2, before
// any file is read or output made.
TEST(GcstatUsage, ReasonUsageStatusTwo) {
  // Unlike the parse tests, these cases start the built program, so they also cover what it
  // prints, its exit status and the files it leaves. "{tmp}" in a text stands for a folder that
  // does not exist until the case runs.
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{"--bogus", "gat.fa"}, "unknown option '--bogus'"},
      {{"-w", "0", "gat.fa"}, "-w needs a positive number, not '0'"},
      {{"gat.fa", "-j"}, "-j needs a positive number"},
      {{"-j", "-1", "gat.fa"}, "-j needs a positive number, not '-1'"},
      {{"-s", "3", "gat.fa"}, "-s needs -w"},
      {{"-r", "-H", "gat.fa"}, "-r and -H exclude each other"},
      {{"-o", "{tmp}/t.tsv", "--bogus"}, "unknown option '--bogus'"},
      {{"-o", "{tmp}/t.tsv", "-w", "x", "gat.fa"}, "-w needs a positive number, not 'x'"},
      {{"-o", "{tmp}/t.bw", "gat.fa"}, "-o {tmp}/t.bw: a bigWig track needs -w"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so the checks for t.tsv and t.bw below cannot be misled by an
    // earlier case.
    TempDir dir;
    // Takes its text by value and returns the changed copy, leaving the table as it is. Only the
    // first "{tmp}" is replaced, 5 being its length; a text without one comes back unchanged.
    const auto expand = [&dir](std::string text) {
      if (const size_t at = text.find("{tmp}"); at != std::string::npos)
        text.replace(at, 5, dir.path());
      return text;
    };
    std::vector<std::string> expanded;
    for (const std::string& a : c.args) expanded.push_back(expand(a));
    const Output o = run_gcstat(expanded, data_path(""));
    EXPECT_EQ(o.out, "");
    // The reason is expanded as well, since the program quotes the path it was given: "-o
    // {tmp}/t.bw: a bigWig track needs -w" has to name the real folder.
    expect_usage_error(o.err, expand(c.reason));
    EXPECT_EQ(o.status, 2);
    // In the cases with -o the output is named before the fault, so a program that opened it while
    // still parsing would leave a file here.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/t.tsv"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/t.bw"));
  }
}

// With no FILE the run reads standard input from a pipe as "-" would be read;
// a command keeps its own rule (a TABLE is needed).
TEST(GcstatUsage, NoFileReadsStandardInput) {
  // Two records with easy sums: GGCA has 3 G or C and 1 A or T, AT has 0 and 2. Together that is 6
  // bases, 3 against 3, hence 50 %; alone they give 75 % and 0 %.
  const std::string fastq = "@a\nGGCA\n+\nIIII\n@b\nAT\n+\nII\n";
  // The third argument is the text to feed to standard input. Where it is left out below, the
  // program finds a device there.
  Output o = run_gcstat({}, data_path(""), &fastq);
  EXPECT_EQ(o.out, kHeader + "-\tFASTQ\t2\t6\t3\t3\t50.0000\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  o = run_gcstat({"-r", "-j", "2"}, data_path(""), &fastq);
  EXPECT_EQ(o.out, std::string(gcstat::kRecordsHeader) +
                       "-\ta\t4\t3\t1\t75.0000\n-\tb\t2\t0\t2\t0.0000\n");
  EXPECT_EQ(o.status, 0);
  const std::string gz = testing_support::gzip(fastq);
  // Only equality is asked for: compressed input must give the same table whether "-" was typed or
  // implied.
  EXPECT_EQ(run_gcstat({}, data_path(""), &gz).out, run_gcstat({"-"}, data_path(""), &gz).out);
  // /dev/null: a device, so FILE was forgotten; "-" given is refused.
  const Output implicit = run_gcstat({}, data_path(""));
  EXPECT_EQ(implicit.out, "");
  expect_usage_error(implicit.err, "");
  EXPECT_EQ(implicit.status, 2);
  const Output given = run_gcstat({"-"}, data_path(""));
  // An explicit "-" is a run whose input fails, not a usage error: the table's header is still
  // printed, the message has no usage, and the status is 1 instead of 2.
  EXPECT_EQ(given.out, kHeader);
  EXPECT_EQ(given.err, "vandu_gcstat: -: standard input is a device\n");
  EXPECT_EQ(given.status, 1);
  // Readable records are offered on purpose: the command must still refuse and not take them as
  // its TABLE.
  o = run_gcstat({"merge"}, data_path(""), &fastq);
  EXPECT_EQ(o.out, "");
  expect_usage_error(o.err, "no TABLE given", "merge");
  EXPECT_EQ(o.status, 2);
}

// With no FILE and a terminal on standard input, the usage (no reason) and
// status 2; a fault of what was given is named as anywhere else, and "-"
// given reads the terminal.
TEST(GcstatUsage, NoFileFromATerminal) {
  struct Case {
    // Pasted into the shell command as it stands, so the shell splits it into words.
    const char* args;
    const char* reason;  // "": the usage alone
  };
  const Case cases[] = {{"", ""}, {"-r -j 2", ""}, {"-w 0", "-w needs a positive number, not '0'"}};
  for (const Case& c : cases) {
    TempDir dir;
    // script gives the program a pseudo-terminal as its standard input.
    const std::string command = "cd '" + dir.path() + "' && script -qec \"'" VANDU_GCSTAT_BIN "' " +
                                c.args + " >out 2>err; echo \\$? >status\" /dev/null </dev/null";
    // The program's own status goes to the file "status", because the inner command ends with echo
    // and so succeeds even after a usage error. A nonzero result here means the setup failed, such
    // as cd or script. The $? is escaped so that the inner shell expands it, after the program has
    // run, and not the outer one.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(slurp(dir.path() + "/out"), "") << c.args;
    expect_usage_error(slurp(dir.path() + "/err"), c.reason);
    EXPECT_EQ(slurp(dir.path() + "/status"), "2\n") << c.args;
  }
}

// A forgotten FILE or an empty value is a usage error that leaves the file
// that would have been written as it was, whatever standard input is; a
// regular file on standard input is read as a pipe is.
TEST(GcstatUsage, ForgottenFileOrEmptyValueWritesNothing) {
  struct Case {
    const char* args;
    const char* input;   // a file of the folder, or a path
    const char* reason;  // nullptr: a run; "": the usage alone
  };
  // In the first three rows keep.fq follows an empty inline value; were it taken as that value,
  // the file would be overwritten. "/dev/null" and "." are a device and a directory on standard
  // input, which count as no input. The row with "-o ''" has a valid --files-out before its fault,
  // and the last one is the run that does overwrite.
  const Case cases[] = {
      {"--records-out= keep.fq", "one.fq", "--records-out needs a file name"},
      {"--plot= keep.fq", "one.fq", "--plot needs a file name"},
      {"-o= keep.fq", "one.fq", "-o needs a file name"},
      {"-o keep.fq", "/dev/null", ""},
      {"-o keep.fq", ".", ""},
      {"--files-out keep.fq -o ''", "one.fq", "-o needs a file name"},
      {"-o keep.fq", "one.fq", nullptr},
  };
  // Differs from any table the program could write, so an overwritten or truncated keep.fq shows
  // up in the comparison below.
  const std::string mix = "@m\nACGT\n+\nIIII\n@n\nGG\n+\nII\n";
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("one.fq", "@a\nGGCA\n+\nIIII\n");
    dir.write("keep.fq", mix);
    const std::string command = "cd '" + dir.path() + "' && '" VANDU_GCSTAT_BIN "' " + c.args +
                                " <" + c.input + " >out 2>err; echo $? >status";
    // As in the terminal test, the closing echo makes the shell succeed whatever the program
    // returned. One shell runs it all here, so $? needs no escape.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Tested before c.reason is used as a string, since building a std::string from a null pointer
    // is undefined. The row expects keep.fq replaced by the table of one.fq: 1 record, 4 bases, 3
    // against 1, 75 %.
    if (!c.reason) {
      EXPECT_EQ(slurp(dir.path() + "/keep.fq"), kHeader + "-\tFASTQ\t1\t4\t3\t1\t75.0000\n");
      EXPECT_EQ(slurp(dir.path() + "/err"), "");
      EXPECT_EQ(slurp(dir.path() + "/status"), "0\n");
      continue;
    }
    // Compares the whole content, not just that the file exists: opening it for writing would
    // already have emptied it.
    EXPECT_EQ(slurp(dir.path() + "/keep.fq"), mix) << c.args;
    EXPECT_EQ(slurp(dir.path() + "/out"), "") << c.args;
    expect_usage_error(slurp(dir.path() + "/err"), c.reason);
    EXPECT_EQ(slurp(dir.path() + "/status"), "2\n") << c.args;
  }
}

TEST(GcstatUsage, HelpAndVersion) {
  for (const char* flag : {"-h", "--help", "-V", "--version"}) {
    const Output o = run_gcstat({flag}, data_path(""));
    EXPECT_NE(o.out, "") << flag;
    EXPECT_EQ(o.err, "") << flag;
    EXPECT_EQ(o.status, 0) << flag;
  }
  // Tied to the release: this line has to change together with the program's version number.
  EXPECT_EQ(run_gcstat({"--version"}, data_path("")).out, "vandu_gcstat 0.1.0\n");
}

}  // namespace

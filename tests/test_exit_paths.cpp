// How the process ends when the run cannot go as asked, end to end through a
// shell: an unknown kernel setting, a report that cannot be written (standard
// output full or closed), memory that cannot be had (under ulimit -v).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernels/kernels.h"
#include "support.h"

using testing_support::data_path;
using testing_support::Output;
using testing_support::TempDir;

namespace {

std::string quoted(const std::string& word) {
  std::string q = "'";
  for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a bash command line with standard input from /dev/null and standard
// output and error captured (the line may redirect them itself). In the line,
// {tool} stands for the built tool and {data} for the fixture folder, both
// quoted.
Output run_shell(std::string command) {
  for (size_t at; (at = command.find("{tool}")) != std::string::npos;)
    command.replace(at, 6, quoted(testing_support::tool_path()));
  for (size_t at; (at = command.find("{data}")) != std::string::npos;)
    command.replace(at, 6, quoted(data_path("")));
  testing_support::RunOptions options;
  // The pipelines expect SIGPIPE to end a writer whose reader has gone, as in
  // a terminal, though this process may ignore it (and bash could not undo that).
  options.default_sigpipe = true;
  return testing_support::run_program("/bin/bash", {"bash", "-c", command}, options);
}

struct ShellCase {
  const char* name;  // ends the test name
  std::string command;
  std::string out;
  std::string err;
  int status;
};

void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

// ">r1\nACGTN\n>r2\nGGCA\n": 5 of 8 bases G or C.
const std::string kSample = ">r1\nACGTN\n>r2\nGGCA\n";
const std::string kSampleReport = "GC content: 5 8 0.625000 62.500000\n";

// Each case runs in a fresh folder holding the sample as sample.fa and, as
// one gzip member, sample.fa.gz.
class ExitPath : public ::testing::TestWithParam<ShellCase> {
 protected:
  void Check() {
    const ShellCase& c = GetParam();
    TempDir dir;
    dir.write("sample.fa", kSample);
    dir.write("sample.fa.gz", testing_support::gzip(kSample));
    const Output o = run_shell("cd " + quoted(dir.path()) + " && " + c.command);
    EXPECT_EQ(o.out, c.out) << c.command;
    EXPECT_EQ(o.err, c.err) << c.command;
    EXPECT_EQ(o.status, c.status) << c.command;
  }
};

TEST_P(ExitPath, OutputErrorAndStatusMatch) { Check(); }

// The refusal names the sets this machine runs: "scalar, sse2 or avx2" on
// x86-64 with AVX2, "scalar or neon" on 64-bit ARM.
const std::string kBadKernel =
    "error: VANDU_KERNEL must be " + vandu::kernels::machine_isa_list() + "\n";
const std::string kCannotWrite = "vandu_gccount: cannot write the report\n";

bool machine_runs(const std::string& name) {
  for (const vandu::kernels::Isa isa : vandu::kernels::machine_isas())
    if (name == vandu::kernels::isa_name(isa)) return true;
  return false;
}

// Every set name: the run when this machine has the set, the refusal when not.
std::vector<ShellCase> kernel_name_cases() {
  std::vector<ShellCase> cases;
  for (const char* name : {"scalar", "sse2", "avx2", "neon"})
    cases.push_back({name, "VANDU_KERNEL=" + std::string(name) + " {tool} sample.fa",
                     machine_runs(name) ? kSampleReport : kBadKernel, "",
                     machine_runs(name) ? 0 : 1});
  return cases;
}

// A set of another processor: neon on x86-64, avx2 elsewhere.
const std::string kForeign = machine_runs("sse2") ? "neon" : "avx2";

// VANDU_KERNEL names a kernel set or the run is refused before the input is
// looked at: even a missing file gets the kernel line.
// clang-format off
const std::vector<ShellCase> kKernelCases = {
    {"empty", "VANDU_KERNEL= {tool} sample.fa", kBadKernel, "", 1},
    {"upper_case", "VANDU_KERNEL=AVX2 {tool} sample.fa", kBadKernel, "", 1},
    {"prefix_of_a_name", "VANDU_KERNEL=avx {tool} sample.fa", kBadKernel, "", 1},
    {"name_and_more", "VANDU_KERNEL=avx512 {tool} sample.fa", kBadKernel, "", 1},
    {"trailing_space", "VANDU_KERNEL='sse2 ' {tool} sample.fa", kBadKernel, "", 1},
    {"leading_space", "VANDU_KERNEL=' scalar' {tool} sample.fa", kBadKernel, "", 1},
    {"two_names", "VANDU_KERNEL=scalar,sse2 {tool} sample.fa", kBadKernel, "", 1},
    {"other_processor", "VANDU_KERNEL=" + kForeign + " {tool} sample.fa", kBadKernel, "", 1},
    {"whole_file_engine", "VANDU_ENGINE=whole VANDU_KERNEL=" + kForeign + " {tool} sample.fa", kBadKernel,
     "", 1},
    {"standard_input", "VANDU_KERNEL=" + kForeign + " {tool} - < sample.fa", kBadKernel, "", 1},
    {"missing_file", "VANDU_KERNEL=" + kForeign + " {tool} missing.fa", kBadKernel, "", 1},
    // the engine setting is checked first
    {"engine_also_unknown", "VANDU_ENGINE=both VANDU_KERNEL=" + kForeign + " {tool} sample.fa",
     "error: VANDU_ENGINE must be whole or stream\n", "", 1},
    // the usage text comes before either
    {"usage_first", "VANDU_KERNEL=" + kForeign + " exec -a vandu_gccount {tool}",
     "Usage: vandu_gccount input_genome_file> \n", "", 1},
};

// The report goes to a full device or a closed descriptor: one line on
// standard error, status 1, with either engine and every kind of input. The
// refusals keep their status and say nothing more.
// Reads of an alignment file are vandu_gcstat's: vandu_gccount refuses them
// in one line with either engine, before reading them as text.
const std::string kBam = "error: BAM input: its reads are counted by vandu_gcstat\n";
const std::string kCram = "error: CRAM input: its reads are counted by vandu_gcstat\n";
#define IMPORT "printf '@r\\nGGCA\\n+\\nIIII\\n' > r.fq && samtools import -0 r.fq "
// clang-format off
const std::vector<ShellCase> kAlignmentCases = {
    {"bam", IMPORT "-o r.bam && {tool} r.bam", kBam, "", 1},
    {"bam_whole_file_engine", IMPORT "-o r.bam && VANDU_ENGINE=whole {tool} r.bam", kBam, "", 1},
    {"cram", IMPORT "-O cram -o r.cram && {tool} r.cram", kCram, "", 1},
    // through a pipe, standard input or a FIFO they are told by their text
    {"bam_from_a_pipe", IMPORT "-o r.bam && cat r.bam | {tool} -", kBam, "", 1},
    {"bam_from_a_pipe_whole_file_engine",
     IMPORT "-o r.bam && cat r.bam | VANDU_ENGINE=whole {tool} -", kBam, "", 1},
    {"uncompressed_bam_on_standard_input", IMPORT "-u -o r.bam && {tool} - < r.bam", kBam, "", 1},
    {"uncompressed_bam_whole_file_engine", IMPORT "-u -o r.bam && VANDU_ENGINE=whole {tool} r.bam",
     kBam, "", 1},
    {"cram_from_a_fifo", IMPORT "-O cram -o r.cram && mkfifo f && (cat r.cram > f &) && {tool} f",
     kCram, "", 1},
};
#undef IMPORT

// So are archives of many files: told by their bytes, compressed or not.
const std::string kTar = "error: tar archive: its members are read by vandu_gcstat\n";
const std::string kZip = "error: zip archive: its members are read by vandu_gcstat\n";
const std::vector<ShellCase> kArchiveCases = {
    {"tar", "tar cf a.tar sample.fa && {tool} a.tar", kTar, "", 1},
    {"tar_named_fa", "tar cf a.fa sample.fa && {tool} a.fa", kTar, "", 1},
    {"tar_gz", "tar czf a.tgz sample.fa && {tool} a.tgz", kTar, "", 1},
    {"tar_xz_whole_file_engine", "tar cJf a.tar.xz sample.fa && VANDU_ENGINE=whole {tool} a.tar.xz",
     kTar, "", 1},
    {"tar_zstd", "tar cf - sample.fa | zstd -q > a.tar.zst && {tool} a.tar.zst", kTar, "", 1},
    {"zip", "zip -q a.zip sample.fa && {tool} a.zip", kZip, "", 1},
    {"zip_whole_file_engine", "zip -q a.zip sample.fa && VANDU_ENGINE=whole {tool} a.zip", kZip, "",
     1},
    {"tar_from_a_pipe", "tar cf - sample.fa | {tool} -", kTar, "", 1},
    {"tar_xz_from_a_pipe_whole_file_engine", "tar cJf - sample.fa | VANDU_ENGINE=whole {tool} -",
     kTar, "", 1},
    {"tar_gz_from_a_fifo", "mkfifo f && (tar czf - sample.fa > f &) && {tool} f", kTar, "", 1},
    {"zip_on_standard_input", "zip -q a.zip sample.fa && {tool} - < a.zip", kZip, "", 1},
    // an archive whose compression is cut short: that is told first, in both engines
    {"tar_gz_cut_from_a_pipe",
     "head -c 300000 /dev/urandom > r && tar cf - sample.fa r | gzip -1 | head -c 200000 | {tool} -",
     "error: truncated gzip data\n", "", 1},
    {"tar_gz_cut_from_a_pipe_whole_file_engine",
     "head -c 300000 /dev/urandom > r && tar cf - sample.fa r | gzip -1 | head -c 200000 | "
     "VANDU_ENGINE=whole {tool} -",
     "error: truncated gzip data\n", "", 1},
    // a compressed FASTA is still counted
    {"gzip_text_counted", "gzip -c sample.fa > s.gz && {tool} s.gz", kSampleReport, "", 0},
    {"gzip_text_from_a_pipe_counted", "gzip -c sample.fa | {tool} -", kSampleReport, "", 0},
};
// clang-format on

const std::vector<ShellCase> kUnwritableCases = {
    {"stream_file_full", "unset VANDU_ENGINE; {tool} sample.fa > /dev/full", "", kCannotWrite, 1},
    {"stream_file_closed", "unset VANDU_ENGINE; {tool} sample.fa >&-", "", kCannotWrite, 1},
    {"stream_stdin_full", "unset VANDU_ENGINE; {tool} - < sample.fa > /dev/full", "", kCannotWrite,
     1},
    {"stream_pipe_closed", "unset VANDU_ENGINE; cat sample.fa | {tool} - >&-", "", kCannotWrite, 1},
    {"stream_gzip_full", "unset VANDU_ENGINE; {tool} sample.fa.gz > /dev/full", "", kCannotWrite,
     1},
    {"stream_stdin_and_stdout_closed", "unset VANDU_ENGINE; {tool} sample.fa <&- >&-", "",
     kCannotWrite, 1},
    {"whole_file_full", "VANDU_ENGINE=whole {tool} sample.fa > /dev/full", "", kCannotWrite, 1},
    {"whole_file_closed", "VANDU_ENGINE=whole {tool} sample.fa >&-", "", kCannotWrite, 1},
    {"whole_stdin_full", "VANDU_ENGINE=whole {tool} - < sample.fa > /dev/full", "", kCannotWrite,
     1},
    {"whole_gzip_closed", "VANDU_ENGINE=whole {tool} sample.fa.gz >&-", "", kCannotWrite, 1},
    {"whole_stdin_and_stdout_closed", "VANDU_ENGINE=whole {tool} sample.fa <&- >&-", "",
     kCannotWrite, 1},
    // reader messages before the report are part of what could not be written
    {"reader_messages_full", "{tool} {data}/plus_line_last.fq > /dev/full", "", kCannotWrite, 1},
    // the same runs writing where they can
    {"stream_writable", "unset VANDU_ENGINE; {tool} sample.fa.gz | cat", kSampleReport, "", 0},
    {"whole_writable", "VANDU_ENGINE=whole {tool} sample.fa | cat", kSampleReport, "", 0},
    // refusals: status 1 as always, nothing on standard error
    {"usage_full", "{tool} > /dev/full", "", "", 1},
    {"usage_closed", "{tool} -len >&-", "", "", 1},
    {"cannot_open_full", "{tool} missing.fa > /dev/full", "", "", 1},
    {"bad_engine_closed", "VANDU_ENGINE=both {tool} sample.fa >&-", "", "", 1},
    {"bad_kernel_full", "VANDU_KERNEL=" + kForeign + " {tool} sample.fa > /dev/full", "", "", 1},
    {"corrupt_gzip_full", "head -c 30 sample.fa.gz > corrupt.gz; {tool} corrupt.gz > /dev/full", "",
     "", 1},
};
// clang-format on

// Header lines after header lines through a pipe: millions of records the
// layout count leaves out. In FASTA text each is kept and settled as it ends,
// so the streaming run holds none of them and fits an address-space limit far
// below what the text would take. (On one processor the run decodes on its
// only thread.)
// clang-format off
const std::vector<ShellCase> kOutOfMemoryCases = {
    {"one_processor",
     "unset VANDU_ENGINE; yes '>a' | head -c 128M | (ulimit -v 50000 && exec taskset -c 0 {tool} -)",
     "GC content: 0 0 -nan -nan\n", "", 0},
    {"reading_thread_beside",
     "unset VANDU_ENGINE; yes '>a' | head -c 128M | (ulimit -v 50000 && exec {tool} -)",
     "GC content: 0 0 -nan -nan\n", "", 0},
    // Inflate workers far past the processors, and threads that the limit
    // would refuse: a small gzip needs none of them.
    {"inflate_workers_past_the_limit",
     "unset VANDU_ENGINE; (ulimit -v 500000 && VANDU_INFLATE_THREADS=64 exec {tool} sample.fa.gz)",
     kSampleReport, "", 0},
};
// clang-format on

class OutOfMemory : public ExitPath {
 protected:
  void SetUp() override {
    if (const char* why = testing_support::address_limits_untestable()) GTEST_SKIP() << why;
  }
};

TEST_P(OutOfMemory, OutputErrorAndStatusMatch) { Check(); }

// Ordinary gzip on inflate workers under address-space limits near what the
// run needs: the report, or "error: out of memory" with status 1, whichever
// thread ran short (it may depend on timing); never an abort.
TEST(OutOfMemoryInflate, ReportOrOutOfMemoryUnderEveryLimit) {
  if (const char* why = testing_support::address_limits_untestable()) GTEST_SKIP() << why;
  TempDir dir;
  dir.write("reads.fq.gz",
            testing_support::gzip_at(testing_support::random_reads(40000, 23, false), 1));
  const Output want =
      run_shell("cd " + quoted(dir.path()) + " && VANDU_INFLATE_THREADS=0 {tool} reads.fq.gz");
  ASSERT_EQ(want.status, 0);
  for (const char* limit : {"30000", "40000", "60000"})
    for (const char* workers : {"1", "2", "3"})
      for (int run = 0; run < 3; ++run) {
        const std::string command = "cd " + quoted(dir.path()) + " && (ulimit -v " + limit +
                                    " && VANDU_INFLATE_THREADS=" + workers +
                                    " exec {tool} reads.fq.gz)";
        const Output got = run_shell(command);
        EXPECT_EQ(got.err, "") << command;
        if (got.status == 1)
          EXPECT_EQ(got.out, "error: out of memory\n") << command;
        else
          EXPECT_EQ(got.out, want.out) << command << " (status " << got.status << ")";
      }
}

INSTANTIATE_TEST_SUITE_P(Kernel, ExitPath, ::testing::ValuesIn(kKernelCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(KernelName, ExitPath, ::testing::ValuesIn(kernel_name_cases()),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Alignments, ExitPath, ::testing::ValuesIn(kAlignmentCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Archives, ExitPath, ::testing::ValuesIn(kArchiveCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(UnwritableReport, ExitPath, ::testing::ValuesIn(kUnwritableCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(UnderUlimit, OutOfMemory, ::testing::ValuesIn(kOutOfMemoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

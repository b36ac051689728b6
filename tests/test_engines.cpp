// Which engine runs, as a user sees it: VANDU_ENGINE forces one or is refused,
// both engines print the same for the same file, and a run that lasts on a
// terminal keeps one progress line that is gone before the report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support.h"

using testing_support::data_path;
using testing_support::Output;
using testing_support::run_tool;
using testing_support::TempDir;

namespace {

// Runs the tool with VANDU_ENGINE set to `engine` (unset when null).
Output run_with_engine(const char* engine, const std::string& path) {
  return testing_support::run_engine(engine, path, data_path(""));
}

TEST(Engines, EitherEngineGivesTheSameForEveryFixture) {
  for (const char* name : {"acgtn.fa", "crlf.fa", "empty.fa", "header_after_header.fa",
                           "no_header_first.fa", "long_quality_line_drops.fq", "plus_line_last.fq",
                           "quality_letters_never_count.fq", "two_records.fa"}) {
    const Output whole = run_with_engine("whole", name);
    const Output stream = run_with_engine("stream", name);
    EXPECT_EQ(stream.out, whole.out) << name;
    EXPECT_EQ(stream.err, whole.err) << name;
    EXPECT_EQ(stream.status, whole.status) << name;
    EXPECT_EQ(run_with_engine(nullptr, name).out, whole.out) << name;
  }
}

// Pseudo-files give other than the size they report: sysfs files report 4096
// bytes and give a few; procfs files report 0 and give text, like a file that
// grew after it was measured. The default run reads at most the measured size
// and prints what the whole-file run prints.
TEST(Engines, AFileThatGivesOtherThanItsSizeIsReportedAlike) {
  struct PseudoFile {
    const char* path;
    const char* says;  // on standard output, from both engines
  };
  int seen = 0;
  for (const PseudoFile& f :
       {PseudoFile{"/sys/devices/system/cpu/possible", "error: file is too small\n"},
        PseudoFile{"/sys/devices/system/cpu/online", "error: file is too small\n"},
        PseudoFile{"/proc/version", "error: no data in file\n"}}) {
    struct stat st {};
    if (::stat(f.path, &st) != 0) continue;
    ++seen;
    const Output whole = run_with_engine("whole", f.path);
    const Output stream = run_with_engine(nullptr, f.path);
    EXPECT_NE(whole.out.find(f.says), std::string::npos) << f.path << ": " << whole.out;
    EXPECT_EQ(stream.out, whole.out) << f.path;
    EXPECT_EQ(stream.err, whole.err) << f.path;
    EXPECT_EQ(stream.status, whole.status) << f.path;
  }
  if (seen == 0) GTEST_SKIP() << "no pseudo-file here";
}

TEST(Engines, AnyOtherValueIsRefused) {
  for (const char* value : {"", "Whole", "streaming", "auto"}) {
    const Output o = run_with_engine(value, "acgtn.fa");
    EXPECT_EQ(o.out, "error: VANDU_ENGINE must be whole or stream\n") << value;
    EXPECT_EQ(o.err, "") << value;
    EXPECT_EQ(o.status, 1) << value;
  }
}

// The tool on a terminal, reading a FIFO whose writer pauses for longer than a
// second halfway: what the terminal received.
std::string on_terminal_with_a_pause(const std::string& fifo, const std::string& text) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    const std::string tool = testing_support::tool_path();
    ::execl(tool.c_str(), "vandu_gccount", fifo.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    const size_t half = text.size() / 2;
    if (::write(fd, text.data(), half) != ssize_t(half)) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (::write(fd, text.data() + half, text.size() - half) != ssize_t(text.size() - half))
      std::abort();
    ::close(fd);
  });
  std::string seen;
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, size_t(n));
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return seen;
}

TEST(Progress, ShowsOnATerminalAndIsClearedBeforeTheReport) {
  TempDir dir;
  const std::string fifo = dir.path() + "/in.fa";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string text;
  for (int r = 0; r < 20000; ++r)
    text += ">r\nACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\n";  // 43 bytes a record
  const std::string seen = on_terminal_with_a_pause(fifo, text);
  const size_t line = seen.find("MiB read");
  ASSERT_NE(line, std::string::npos) << seen;
  const size_t report = seen.find("GC content: 400000 800000 0.500000 50.000000");
  ASSERT_NE(report, std::string::npos) << seen;
  // The line is cleared (carriage return, erase to the end of the line) after
  // it was last drawn and before the report.
  const size_t cleared = seen.rfind("\r\033[K", report);
  EXPECT_GT(cleared, seen.rfind("MiB read", report)) << seen;
}

}  // namespace

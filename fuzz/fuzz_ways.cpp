// Arbitrary bytes given to vandu_gcstat's run four ways: by their path, as
// standard input from the file, through a pipe, and as a tar's member. The
// rows, messages and status agree but for the name the input is shown by
// (a member that is no sequence text, or an archive, is left out instead,
// and is not compared). The bytes held to tell a piped input by, and the
// part of them the verdict is made from, are made small, so that reading on
// past them, and holding what was read in a temporary file, are fuzzed too.
// The detection table is held against htslib's own on the same bytes.
#include <fcntl.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "gcstat/inputs/input_kind.h"
#include "gcstat/options.h"
#include "gcstat/run/run.h"
#include "input/detect.h"

namespace {

std::string dir;
int saved_stdin = -1;

void write_file(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
  ::close(fd);
}

// A ustar archive of one member named "m" holding `bytes`.
std::string tar_of(const std::string& bytes) {
  std::string header(512, '\0');
  std::memcpy(header.data(), "m", 1);
  std::snprintf(header.data() + 100, 8, "%07o", 0644);
  std::snprintf(header.data() + 108, 8, "%07o", 0);
  std::snprintf(header.data() + 116, 8, "%07o", 0);
  std::snprintf(header.data() + 124, 12, "%011o", unsigned(bytes.size()));
  std::snprintf(header.data() + 136, 12, "%011o", 0u);
  header[156] = '0';
  std::memcpy(header.data() + 257,
              "ustar\0"
              "00",
              8);
  std::memset(header.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  std::snprintf(header.data() + 148, 8, "%06o", sum);
  std::string tar = header + bytes;
  tar.resize((tar.size() + 511) / 512 * 512 + 1024, '\0');
  return tar;
}

// The text with the input's name `from` written as `to` at a row's start and
// after "vandu_gcstat: ", as itself or before ":MEMBER".
std::string renamed(const std::string& text, const std::string& from, const std::string& to) {
  std::string r;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    const std::string lead = line.rfind("vandu_gcstat: ", 0) == 0 ? "vandu_gcstat: " : "";
    const std::string rest = line.substr(lead.size());
    if (rest.rfind(from, 0) == 0 && rest.size() > from.size() &&
        (rest[from.size()] == '\t' || rest[from.size()] == ':'))
      line = lead + to + rest.substr(from.size());
    r += line;
    at = end;
  }
  return r;
}

fuzz_support::Captured run_on(const std::string& name, bool records) {
  std::vector<std::string> args;
  if (records) args.push_back("-r");
  args.push_back(name);
  auto parsed = gcstat::parse_options(args);
  const gcstat::Options* o = std::get_if<gcstat::Options>(&parsed);
  if (!o) std::abort();
  return fuzz_support::capture([&] { return gcstat::run(*o); });
}

// Whether the messages are "not FASTA or FASTQ" in one run and a failure of
// the compressed stream in the other: text that is no sequence, decompressed
// ahead of its verdict in blocks as large as the input is thought to be, so
// that a damaged stream's end is met first or not at all. The stream reader's
// own difference, left to it.
bool verdict_or_stream_failure(const std::string& a, const std::string& b) {
  const auto stream_failure = [](const std::string& e) {
    return e.find(": corrupt ") != std::string::npos || e.find(": truncated ") != std::string::npos;
  };
  const auto no_sequence = [](const std::string& e) {
    return e.find(": not FASTA or FASTQ\n") != std::string::npos;
  };
  return (no_sequence(a) && stream_failure(b)) || (stream_failure(a) && no_sequence(b));
}

// Whether both runs end with the same failure of the compressed stream, the
// rows of one the first rows of the other's: how far text before the damage
// is decoded and read before the failure is met depends on the sizes it is
// read in (the stream reader's, not the way in's).
bool cut_alike(const fuzz_support::Captured& a, const fuzz_support::Captured& b) {
  const auto last_line = [](const std::string& e) {
    const size_t from = e.rfind('\n', e.size() >= 2 ? e.size() - 2 : 0);
    return e.substr(from == std::string::npos ? 0 : from + 1);
  };
  const std::string end = last_line(a.err);
  if (end != last_line(b.err) || (end.find(": corrupt ") == std::string::npos &&
                                  end.find(": truncated ") == std::string::npos))
    return false;
  const std::string& shorter = a.out.size() < b.out.size() ? a.out : b.out;
  const std::string& longer = a.out.size() < b.out.size() ? b.out : a.out;
  return longer.compare(0, shorter.size(), shorter) == 0;
}

void same(const fuzz_support::Captured& a, const fuzz_support::Captured& b, const char* way) {
  if (a.out == b.out && a.err == b.err && a.status == b.status) return;
  if (a.out == b.out && a.status == b.status && verdict_or_stream_failure(a.err, b.err)) return;
  if (a.status == b.status && cut_alike(a, b)) return;
  std::fprintf(stderr, "%s differs:\n[%s][%s][%d]\n[%s][%s][%d]\n", way, a.out.c_str(),
               a.err.c_str(), a.status, b.out.c_str(), b.err.c_str(), b.status);
  std::abort();
}

// The folder of the files the runs read, gone at the end.
void remove_files() {
  for (const char* name : {"/in", "/t.tar"}) ::unlink((dir + name).c_str());
  ::rmdir(dir.c_str());
}

// 1, 2, 3: SAM, BAM, CRAM as htslib tells the bytes; 0 for anything else.
int htslib_alignments(const std::string& bytes) {
  char* copy = static_cast<char*>(std::malloc(std::max<size_t>(bytes.size(), 1)));
  if (!copy) std::abort();
  std::memcpy(copy, bytes.data(), bytes.size());
  hFILE* f = hopen("mem:", "r:", copy, bytes.size());  // owns the copy
  if (!f) std::abort();
  htsFormat format{};
  const int detected = hts_detect_format2(f, nullptr, &format);
  hclose_abruptly(f);
  if (detected < 0) return 0;
  return format.format == sam ? 1 : format.format == bam ? 2 : format.format == cram ? 3 : 0;
}

// The table reads alignments exactly where htslib does, and decides from
// the head alone.
void check_table(const std::string& bytes) {
  using vandu::input::Content;
  const vandu::input::Kind kind = vandu::input::detect(bytes);
  const int alignments = kind.content == Content::sam    ? 1
                         : kind.content == Content::bam  ? 2
                         : kind.content == Content::cram ? 3
                                                         : 0;
  if (alignments != htslib_alignments(bytes)) {
    std::fprintf(stderr, "the table says %s, htslib %d\n", vandu::input::name(kind.content),
                 htslib_alignments(bytes));
    std::abort();
  }
  if (!(vandu::input::detect(bytes.substr(0, vandu::input::kPeekBytes)) == kind)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/fuzz_ways.XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  dir = pattern;
  std::atexit(remove_files);
  saved_stdin = ::dup(0);
  ::signal(SIGPIPE, SIG_IGN);
  ::setenv("REF_PATH", dir.c_str(), 1);  // nothing is asked of the network
  ::setenv("REF_CACHE", dir.c_str(), 1);
  ::setenv("TMPDIR", dir.c_str(), 1);
  gcstat::set_kind_sizes({1024, 2048});
  // Two processors: an archive's members are read two at a time, from
  // memory, and a file on two threads; no more, for speed.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 2) {
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
      if (CPU_ISSET(cpu, &set)) CPU_SET(cpu, &two), ++n;
    ::sched_setaffinity(0, sizeof two, &two);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  check_table(bytes);
  const bool records = size % 2 == 1;
  const std::string path = dir + "/in";
  write_file(path, bytes);
  const fuzz_support::Captured by_path = run_on(path, records);
  const fuzz_support::Captured as_path{renamed(by_path.out, path, "-"),
                                       renamed(by_path.err, path, "-"), by_path.status};

  // Standard input from the file.
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) std::abort();
  ::dup2(file, 0);
  ::close(file);
  same(as_path, run_on("-", records), "standard input from the file");

  // A pipe, fed as it is read.
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) std::abort();
  std::thread writer([&] {
    for (size_t at = 0; at < size;) {
      const ssize_t w = ::write(p[1], data + at, size - at);
      if (w <= 0) break;
      at += size_t(w);
    }
    ::close(p[1]);
  });
  ::dup2(p[0], 0);
  ::close(p[0]);
  const fuzz_support::Captured piped = run_on("-", records);
  ::dup2(saved_stdin, 0);  // the pipe's last reader is gone: the writer stops
  writer.join();
  // A zip from a pipe is read by its local headers, not its central
  // directory: a reader of its own, not compared.
  const int told = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (told < 0) std::abort();
  const bool zip = gcstat::kind_of_file_bytes(told, int64_t(size)).archive == archives::Kind::zip;
  ::close(told);
  if (!zip) same(as_path, piped, "pipe");

  // A member: its rows are the file's, when the file was read as sequence
  // or alignments.
  const std::string row = path + "\t";
  if (by_path.status == 0 && by_path.err.empty() &&
      by_path.out.find("\n" + row) != std::string::npos) {
    const std::string tar = dir + "/t.tar";
    write_file(tar, tar_of(bytes));
    const fuzz_support::Captured member = run_on(tar, records);
    same({renamed(by_path.out, path, tar + ":m"), by_path.err, by_path.status}, member, "member");
  }
  return 0;
}

// Arbitrary bytes as saved vandu_gcstat tables through merge and plot. The
// first byte picks the command; the rest is cut at each "\xfe\xfe\0" into up
// to four tables (plain or, when the bytes say so, gzip). Nothing may crash, and a
// merge that succeeds has written exactly one header and every table's rows:
// its output's size follows from the tables' sizes, or with --sum is one
// header and 101 rows.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gcstat/merge.h"

namespace {

const std::string& scratch() {
  static const std::string dir = [] {
    char name[] = "/tmp/fuzz_tables.XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    return std::string(name);
  }();
  return dir;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int command = data[0] % 3;            // merge, merge --sum, plot
  static constexpr char kCut[] = "\xfe\xfe";  // and its NUL
  std::vector<std::string> texts(1);
  for (size_t i = 1; i < size; ++i) {
    if (i + 3 <= size && std::memcmp(data + i, kCut, 3) == 0 && texts.size() < 4) {
      texts.emplace_back();
      i += 2;
    } else {
      texts.back() += char(data[i]);
    }
  }
  std::vector<std::string> paths;
  std::vector<int> fds;
  for (const std::string& text : texts) {
    const int fd = ::memfd_create("table", 0);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
    fds.push_back(fd);
    paths.push_back("/proc/self/fd/" + std::to_string(fd));
  }
  const std::string out = scratch() + "/out.tsv";
  ::unlink(out.c_str());
  if (command < 2) {
    gcstat::MergeOptions o;
    o.output = out;
    o.sum = command == 1;
    o.tables = paths;
    const int status = gcstat::merge(o);
    const std::string merged = slurp(out);
    if (status != 0 && !merged.empty()) std::abort();  // a refusal leaves nothing
    if (status == 0) {
      const size_t header = merged.find('\n') + 1;
      if (header == 0) std::abort();
      if (o.sum) {
        size_t lines = 0;
        for (char c : merged) lines += c == '\n';
        if (lines != 102) std::abort();
      } else {
        size_t want = header;
        bool plain = true;  // gzip tables: their sizes say nothing of their text's
        for (const std::string& text : texts) {
          plain = plain && text.size() >= 2 && text[0] != '\x1f';
          if (plain && text.size() < header) std::abort();
          if (plain) want += text.size() - header;
        }
        if (plain && merged.size() != want) std::abort();
      }
    }
  } else {
    gcstat::PlotOptions o;
    o.plot = out;
    o.multiqc = scratch() + "/mq";
    o.tables = paths;
    gcstat::plot(o);
  }
  for (int fd : fds) ::close(fd);
  return 0;
}

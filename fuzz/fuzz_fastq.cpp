// Arbitrary bytes as FASTQ read as it is written. The first byte picks the
// blocks the text is cut into, the threads and whether names are kept; the rest
// is the text. Nothing may crash, and the records, windows, totals and fault
// must be those of a reading of the whole text split into lines first.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/fastq_reference.h"
#include "stream/gc_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t shape = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!text.empty() && text[0] == '>') return 0;  // FASTA: another reader's
  // Blocks of 1 to 16 bytes, then the default ones.
  const std::vector<size_t> blocks = {size_t(shape % 16) + 1, size_t(shape / 16) + 1};
  // Windows more numerous as the text is shorter: a long name over many
  // short windows would take the memory of both readings.
  const int64_t window = shape % 3 == 0 ? 0 : 1 + shape % 5,
                step = 1 + shape % 4 + int64_t(text.size() / 256);

  std::vector<fastq_reference::Record> records;
  // Windows by their names' hashes: a long name over many short windows
  // would otherwise take the memory.
  struct Win {
    size_t name;
    int64_t start, end, gc, at;
    bool operator==(const Win&) const = default;
  };
  std::vector<Win> windows;
  const std::hash<std::string_view> hash;
  fastx::GcScanOptions options;
  options.strict_fastq = true;
  options.threads = shape & 0x80 ? 2 : 1;
  options.names = !(shape & 0x40);  // without names they are kept only for messages
  options.window = window;
  options.step = step;
  options.on_record = [&](const fastx::GcRecord& r) {
    records.push_back({std::string(r.name), r.length, r.gc, r.at});
  };
  if (window > 0)
    options.on_window = [&](std::string_view name, const fastx::GcWindow& w) {
      windows.push_back({hash(name), w.start, w.end, w.gc, w.at});
    };
  const int fd = ::memfd_create("text", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
  ::lseek(fd, 0, SEEK_SET);
  const fastx::GcFile file = fastx::scan_gc_blocks(fd, -1, options, &blocks);
  ::close(fd);

  // Bytes that begin as a compressed stream were decompressed (or refused):
  // their text is not these bytes.
  if (file.compression != fastx::Compression::none) return 0;
  fastq_reference::Reading want = fastq_reference::read(text, window, step, options.names);
  if (!options.names) {
    for (auto& r : want.records) r.name.clear();
    for (auto& w : want.windows) w.name.clear();
  }
  if (file.fault != want.fault || records != want.records) std::abort();
  const bool faulty = file.status == fastx::GcFile::Status::malformed;
  if (faulty != !want.fault.empty()) std::abort();
  if (!want.fastq && file.records != 0) std::abort();
  if (!faulty) {
    std::vector<Win> want_windows;
    for (const auto& w : want.windows)
      want_windows.push_back({hash(w.name), w.start, w.end, w.gc, w.at});
    int64_t gc = 0, at = 0;
    for (const auto& r : want.records) gc += r.gc, at += r.at;
    if (file.records != int64_t(want.records.size()) || file.bases != want.bases || file.gc != gc ||
        file.at != at || windows != want_windows)
      std::abort();
  }
  return 0;
}

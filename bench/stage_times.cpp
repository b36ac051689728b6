// Times each stage of the GC run on a real file, in the order the tool runs
// them: allocate and load (for gzip: decompress once), walk, allocate the
// records, load again (plain files only), walk again, decode, fold and count. Prints milliseconds
// per stage and the counts, so a slow run shows which stage it lost time in.
//   stage_times FILE
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "fast.h"
#include "kernels/kernels.h"

namespace {
using Clock = std::chrono::steady_clock;

double lap(Clock::time_point& t) {
  const auto now = Clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - t).count();
  t = now;
  return ms;
}
}  // namespace

int main(int argc, char** argv) {
  struct stat st {};
  if (argc != 2 || ::stat(argv[1], &st) != 0) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  auto t = Clock::now();
  unsigned char head[2] = {0, 0};
  if (std::FILE* f = std::fopen(path, "rb")) {
    if (std::fread(head, 1, 2, f) != 2) head[0] = 0;
    std::fclose(f);
  }
  char* text = nullptr;
  int64_t size = 0, length = 0;
  double load1 = 0;
  if (head[0] == 0x1f && head[1] == 0x8b) {
    // A gzip file is decompressed once; there is no second load.
    const int fd = ::open(path, O_RDONLY);
    const fastx::StreamText loaded = fastx::load_stream(fd, st.st_size);
    if (loaded.status != fastx::StreamText::Status::ok) return 1;
    text = loaded.text;
    size = loaded.size;
    length = size + 1;
    load1 = lap(t);
  } else {
    length = st.st_size + 1;
    text = static_cast<char*>(fastx::alloc_zeroed(length, 1));
    size = fastx::load_text(path, text, length, fastx::Entry::extract).size;
    load1 = lap(t);
  }
  const auto layout1 = fastx::walk_layout(text, size);
  const double walk1 = lap(t);
  auto* records = static_cast<SeqRecord*>(fastx::alloc_zeroed(layout1.count, sizeof(SeqRecord)));
  const double alloc = lap(t);
  const auto decoded =
      fastx::decode_text(text, size, length, text[0] == '>', layout1.count, records);
  const double decode = lap(t);
  const auto& k = vandu::kernels::active();
  int64_t gc = 0, at = 0;
  for (int64_t i = 0; i < decoded.records; ++i) {
    const auto c = k.fold_upper_count(records[i].bases, size_t(records[i].length));
    gc += c.gc;
    at += c.at;
  }
  const double count = lap(t);
  std::printf(
      "load %.1f  walk %.1f  records %.1f  decode %.1f  fold+count %.1f"
      "  (ms; kernels %s)\nrecords %lld  bases %lld  gc %lld  acgt %lld\n",
      load1, walk1, alloc, decode, count, vandu::kernels::isa_name(k.isa),
      static_cast<long long>(decoded.records), static_cast<long long>(decoded.bases),
      static_cast<long long>(gc), static_cast<long long>(gc + at));
  return 0;
}

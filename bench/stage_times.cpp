// Times each stage of the whole-file GC run on a real file. A plain file: the
// load and the layout walk, each alone, for comparison; then what the tool
// does: the load with the walk following it on a second thread, the record
// array, and decoding with folding and counting. A gzip file: decompressed
// whole, walked, the record array, decoded with folding and counting. Prints
// milliseconds per stage and the counts (they must equal those of
// VANDU_ENGINE=whole vandu_gccount on the same file), so a slow run shows
// which stage it lost time in.
//   stage_times FILE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "kernels/kernels.h"
#include "reader/stages.h"

namespace {
using Clock = std::chrono::steady_clock;

double lap(Clock::time_point& t) {
  const auto now = Clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - t).count();
  t = now;
  return ms;
}

// A zeroed buffer like the run's (huge pages advised), given back once the
// load and the walk alone were timed, so that the tool's own buffer gets
// memory that is as warm as theirs.
class ScratchBuffer {
 public:
  explicit ScratchBuffer(int64_t bytes) : mapped_(size_t(bytes) + kHuge) {
    void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    raw_ = p;
    const uintptr_t aligned = (uintptr_t(p) + kHuge - 1) & ~uintptr_t(kHuge - 1);
    data_ = reinterpret_cast<char*>(aligned);
    ::madvise(data_, size_t(bytes), MADV_HUGEPAGE);
  }
  ~ScratchBuffer() {
    if (raw_) ::munmap(raw_, mapped_);
  }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  char* data() const { return data_; }

 private:
  static constexpr size_t kHuge = size_t(2) << 20;
  size_t mapped_;
  void* raw_ = nullptr;
  char* data_ = nullptr;
};

int fail(const char* what) {
  std::fprintf(stderr, "stage_times: %s\n", what);
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  struct stat st {};
  if (argc != 2 || ::stat(argv[1], &st) != 0) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  unsigned char head[2] = {0, 0};
  if (std::FILE* f = std::fopen(path, "rb")) {
    if (std::fread(head, 1, 2, f) != 2) head[0] = 0;
    std::fclose(f);
  }
  const bool gzip = head[0] == 0x1f && head[1] == 0x8b;
  char* text = nullptr;
  int64_t size = 0, length = 0;
  fastx::LayoutWalk walk;
  double load_alone = 0, walk_alone = 0, load_walk = 0;
  auto t = Clock::now();
  if (gzip) {
    // Decompressed whole, then walked, as VANDU_ENGINE=whole does.
    const int fd = ::open(path, O_RDONLY);
    const fastx::StreamText loaded = fastx::load_stream(fd, st.st_size);
    if (loaded.status != fastx::StreamText::Status::ok) return fail("cannot decompress");
    text = loaded.text;
    size = loaded.size;
    length = size + 1;
    load_alone = lap(t);
    walk = fastx::walk_layout(text, size);
    walk_alone = lap(t);
  } else {
    length = st.st_size + 1;
    int64_t walked_alone = 0;
    {
      ScratchBuffer scratch(length);
      if (!scratch.data()) return fail("no memory for the text");
      t = Clock::now();
      const int64_t n = fastx::load_text(path, scratch.data(), length, fastx::Entry::extract).size;
      load_alone = lap(t);
      walked_alone = fastx::walk_layout(scratch.data(), n).count;
      walk_alone = lap(t);
    }
    t = Clock::now();
    text = static_cast<char*>(fastx::alloc_zeroed(length, 1));
    if (!text) return fail("no memory for the text");
    size = fastx::load_and_walk(path, text, length, 2, &walk).size;
    load_walk = lap(t);
    if (walk.count != walked_alone) return fail("the walk beside the load counted otherwise");
  }
  t = Clock::now();
  auto* records = static_cast<SeqRecord*>(fastx::alloc_zeroed(walk.count, sizeof(SeqRecord)));
  if (!records) return fail("no memory for the records");
  const double alloc = lap(t);
  const int64_t capacity = std::min(walk.count, int64_t(INT32_MAX));
  const fastx::Decoded decoded =
      fastx::decode_text(text, size, length, text[0] == '>', capacity, records, true);
  const double decode = lap(t);
  const auto& k = vandu::kernels::active();
  if (gzip)
    std::printf("decompress %.1f  walk %.1f", load_alone, walk_alone);
  else
    std::printf("load+walk %.1f  (alone: load %.1f  walk %.1f)", load_walk, load_alone, walk_alone);
  std::printf(
      "  records %.1f  decode+fold+count %.1f  (ms; kernels %s)\n"
      "records %lld  bases %lld  gc %lld  acgt %lld\n",
      alloc, decode, vandu::kernels::isa_name(k.isa), static_cast<long long>(decoded.records),
      static_cast<long long>(decoded.bases), static_cast<long long>(decoded.gc),
      static_cast<long long>(decoded.gc + decoded.at));
  return 0;
}

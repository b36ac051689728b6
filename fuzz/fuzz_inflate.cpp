// Arbitrary bytes (mostly mutated gzip streams) inflated by the parallel
// inflate, cut into 2 to 8 chunks on one or two workers, and by the sequential ISA-L
// inflate. Both must give the same verdict and, for a whole stream, the same
// text. How much text ISA-L gives before invalid data or the end of the input
// depends on how input and output room are handed to it, in the sequential
// inflate too: before a refusal the texts must agree as far as both go (for
// corrupt data, but for the last KiB).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "../tests/test_inflate_reference.h"
#include "decompress/parallel_inflate.h"

namespace {

// One pool for every run: starting threads per input would cost more than
// the inflate of a small input.
std::shared_ptr<fastx::pinflate::ThreadPool> pool() {
  static const auto shared = std::make_shared<fastx::pinflate::ThreadPool>(2);
  return shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Status = fastx::pinflate::ParallelInflate::Status;
  // Past 2 KiB an input costs more than it finds (every bit of a chunk without
  // a block start is tested): it is taken cut there.
  size = std::min<size_t>(size, 2 << 10);
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // The stream must start like a gzip member for the inflate to be chosen.
  if (size < 2 || data[0] != 0x1f || data[1] != 0x8b) return 0;
  const inflate_reference::Result want = inflate_reference::sequential(in);
  // Two to eight chunks: seams anywhere, few hand-offs to the workers per run.
  static const size_t parts[] = {2, 3, 5, 8};
  fastx::pinflate::Options o;
  o.threads = 1 + unsigned(size / 4 % 2);  // one worker: one chunk in three; two: one in two
  o.pool = pool();
  o.chunk = std::max<size_t>(64, size / parts[size % 4]);
  o.overlap = o.chunk;
  o.out_block = 512;
  o.min_parallel = 1;
  fastx::pinflate::ParallelInflate::Stats stats;
  const inflate_reference::Result got = inflate_reference::parallel(in, o, &stats, 333, 1000);
  // A cut stream: both texts are the start of the same text. Corrupt data:
  // the same, but for the last bytes before the refusal, which ISA-L writes
  // differently (or not at all) with other input and output rooms.
  const size_t n = std::min(got.text.size(), want.text.size());
  // Texts of megabytes come from a few KiB: memcmp first, which the coverage
  // instrumentation leaves alone.
  size_t same = n;
  if (std::memcmp(got.text.data(), want.text.data(), n) != 0)
    for (same = 0; got.text[same] == want.text[same];) ++same;
  const size_t slack = want.status == Status::corrupt_data ? 1024 : 0;
  const bool ok = got.status == want.status &&
                  (want.status == Status::ok ? got.text == want.text : same + slack >= n);
  if (!ok) {
    std::fprintf(stderr,
                 "parallel: status %d, %zu bytes; sequential: status %d, %zu bytes; same for %zu; "
                 "chunk %zu: %llu chunks, %llu taken, %llu thrown away, %llu bytes inflated on\n",
                 int(got.status), got.text.size(), int(want.status), want.text.size(), same,
                 o.chunk, (unsigned long long)stats.chunks, (unsigned long long)stats.accepted,
                 (unsigned long long)stats.discarded, (unsigned long long)stats.sequential_bytes);
    std::abort();
  }
  return 0;
}

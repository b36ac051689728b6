// The ring of text blocks between the reading thread and the decoding thread.
#include "reader/block_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fastx {
namespace {

constexpr size_t kBlockData = size_t(256) << 10;  // fits the second-level cache of one core
constexpr size_t kSlots = 8;

struct Slot {
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;  // data bytes
  TextBlock block;
  int64_t walked_count = 0;  // layout count after the walk of this block
  bool ready = false;        // filled (and walked, where the reader walks)
  bool decoded = false;
};

class Ring {
 public:
  Ring(ChunkSource& source, const std::vector<size_t>* sizes) : source_(source), sizes_(sizes) {
    size_t largest = kBlockData;
    if (sizes_)
      for (size_t s : *sizes_) largest = std::max(largest, s);
    for (Slot& s : slots_) {
      s.capacity = largest;
      s.buffer.reset(new char[TextBlock::kCarry + largest + TextBlock::kTail + 1]);
    }
  }

  Slot& slot(size_t j) { return slots_[j % kSlots]; }

  // Fills block j, starting with the bytes that block j - 1 left to it.
  // Returns false when the source failed.
  bool fill(size_t j) {
    Slot& s = slot(j);
    size_t carry = 1;
    if (j == 0) {
      s.block.text = s.buffer.get() + TextBlock::kCarry - 1;
      s.block.text[0] = '\n';
    } else {
      const TextBlock& prev = slot(j - 1).block;
      carry = prev.length - prev.to() + 1;
      s.block.text = s.buffer.get() + TextBlock::kCarry - carry;
      std::memcpy(s.block.text, prev.text + prev.to() - 1, carry);
    }
    size_t want = s.capacity;
    if (sizes_ && !sizes_->empty()) want = std::max<size_t>(1, (*sizes_)[j % sizes_->size()]);
    size_t got = 0;
    bool ended = false;
    while (got < want) {
      const size_t n = source_.read(s.block.text + carry + got, want - got);
      if (n == 0) {
        ended = true;
        break;
      }
      got += n;
    }
    s.block.length = carry + got;
    s.block.last = ended;
    if (ended) std::memset(s.block.text + s.block.length, 0, TextBlock::kTail + 1);
    return source_.status() == ChunkSource::Status::ok;
  }

 private:
  ChunkSource& source_;
  const std::vector<size_t>* sizes_;
  Slot slots_[kSlots];
};

bool run_inline(Ring& ring, BlockWalker& walker, BlockDecoder& decoder,
                const std::function<void()>& after_block) {
  for (size_t j = 0;; ++j) {
    if (!ring.fill(j)) return false;
    const TextBlock& b = ring.slot(j).block;
    walker.walk(b);
    decoder.decode(b, walker.count());
    after_block();
    if (b.last) return true;
  }
}

// One reading thread fills the ring (and walks each block when
// walk_while_reading) while the calling thread decodes.
bool run_threaded(Ring& ring, BlockWalker& walker, BlockDecoder& decoder, bool walk_while_reading,
                  const std::function<void()>& after_block) {
  std::mutex m;
  std::condition_variable cv;
  bool failed = false, stop = false;
  std::thread reader([&] {
    for (size_t j = 0;; ++j) {
      Slot& s = ring.slot(j);
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stop || j < kSlots || ring.slot(j - kSlots).decoded; });
        if (stop) return;
      }
      const bool ok = ring.fill(j);
      if (ok && walk_while_reading) walker.walk(s.block);
      {
        std::lock_guard lock(m);
        if (walk_while_reading) s.walked_count = walker.count();
        s.decoded = false;
        s.ready = true;
        failed = !ok;
      }
      cv.notify_all();
      if (!ok || s.block.last) return;
    }
  });
  bool ok = true;
  for (size_t j = 0;; ++j) {
    Slot& s = ring.slot(j);
    bool fill_failed;
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return s.ready; });
      s.ready = false;
      fill_failed = failed;
    }
    if (fill_failed) {
      ok = false;
      break;
    }
    if (!walk_while_reading) walker.walk(s.block);
    decoder.decode(s.block, walk_while_reading ? s.walked_count : walker.count());
    const bool last = s.block.last;
    {
      std::lock_guard lock(m);
      s.decoded = true;
    }
    cv.notify_all();
    after_block();
    if (last) break;
  }
  {
    std::lock_guard lock(m);
    stop = true;
  }
  cv.notify_all();
  reader.join();
  return ok;
}

}  // namespace

bool run_pipeline(ChunkSource& source, BlockWalker& walker, BlockDecoder& decoder,
                  const PipelineSettings& settings, const std::function<void()>& after_block) {
  Ring ring(source, settings.block_sizes);
  if (settings.threads <= 1) return run_inline(ring, walker, decoder, after_block);
  // Reading plain text is a copy; the walk goes with it. Inflating is the
  // heavier half already, so then the decoding thread walks.
  return run_threaded(ring, walker, decoder, !source.gzip(), after_block);
}

int processors_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int count = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  std::ifstream cg("/proc/self/cgroup");
  std::string line;
  while (std::getline(cg, line)) {
    if (line.rfind("0::", 0) != 0) continue;
    std::ifstream max("/sys/fs/cgroup" + line.substr(3) + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (max >> quota >> period && quota != "max" && period > 0) {
      const long long q = std::stoll(quota);
      count = std::min<int>(count, int(std::max<long long>(1, (q + period - 1) / period)));
    }
  }
  return std::max(count, 1);
}

}  // namespace fastx

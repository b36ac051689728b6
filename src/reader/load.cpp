// Load stage: a regular file read whole into the caller's zero-filled buffer.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "input/open.h"
#include "reader/layout_walker.h"
#include "reader/messages.h"
#include "reader/stages.h"
#include "util/read_loop.h"

namespace fastx {
namespace {

using vandu::io::kReadChunk;
using vandu::io::read_fully;

constexpr int64_t kProgressStep = int64_t(8)
                                  << 20;  // bytes read at a time when progress is followed

}  // namespace

LoadResult load_text(const char* path, char* buffer, int64_t buffer_length, Entry entry,
                     std::atomic<int64_t>* progress) {
  LoadResult result;
  // Opened without waiting: a FIFO is not read, only regular files are.
  const vandu::input::Input in = vandu::input::open_now(path);
  if (!in.is_open()) {
    std::puts(kFileNotFound);
    std::memset(buffer, 0, size_t(buffer_length));
    return result;
  }
  result.found = true;
  const int fd = in.fd();
  const int64_t file_size = std::max<int64_t>(in.size(), 0);
  if (file_size <= 0) {
    report_load(entry, 0, false, path);
    std::memset(buffer, 0, size_t(buffer_length));
    return result;
  }
  // The buffer was sized when the file was measured; a file that has grown
  // since is loaded only as far as the buffer holds it.
  const int64_t size = std::min(file_size, buffer_length - 1);
  int64_t filled = 0;
  // With someone watching the progress, smaller reads let them start early.
  const int64_t chunk = progress ? kProgressStep : kReadChunk;
  while (filled < size) {
    const int64_t want = std::min(chunk, size - filled);
    const int64_t got = read_fully(fd, buffer + filled, want);
    filled += got;
    if (progress) {
      progress->store(filled, std::memory_order_release);
      progress->notify_all();
    }
    if (got < want) {
      result.short_read = true;
      report_load(entry, size, true, path);
      break;
    }
  }
  // Only what the read did not fill is zeroed; buffer[size] is among it.
  std::memset(buffer + filled, 0, size_t(buffer_length - filled));
  result.size = size;
  return result;
}

}  // namespace fastx

namespace fastx {

// The walk follows the load on a second thread, a few megabytes behind: each
// piece is walked while the next is read. The layout walker stops and resumes
// anywhere, and it looks one byte past what it takes, so it takes all but the
// last loaded byte until the load is done.
LoadResult load_and_walk(const char* path, char* buffer, int64_t buffer_length, int threads,
                         LayoutWalk* walk) {
  if (threads < 2) {
    const LoadResult loaded = load_text(path, buffer, buffer_length, Entry::extract);
    *walk = loaded.size > 0 ? walk_layout(buffer, loaded.size) : LayoutWalk{};
    return loaded;
  }
  std::atomic<int64_t> loaded{0};
  std::atomic<int64_t> final_size{-1};  // set once the load is done
  std::thread walker([&] {
    LayoutWalker w;
    int64_t from = 0;
    for (;;) {
      const int64_t size = final_size.load(std::memory_order_acquire);
      if (size >= 0) {
        if (size > from) w.run(buffer, size_t(from), size_t(size), true);
        break;
      }
      const int64_t have = loaded.load(std::memory_order_acquire);
      if (have - 1 > from) {
        w.run(buffer, size_t(from), size_t(have - 1), false);
        from = have - 1;
      } else if (have >= 0) {  // -1: the load is done, final_size says how far
        loaded.wait(have, std::memory_order_acquire);
      }
    }
    *walk = w.walk;
  });
  const LoadResult result = load_text(path, buffer, buffer_length, Entry::extract, &loaded);
  final_size.store(result.size, std::memory_order_release);
  loaded.store(-1, std::memory_order_release);  // wakes the walker whatever it waits for
  loaded.notify_all();
  walker.join();
  return result;
}

}  // namespace fastx

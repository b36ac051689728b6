// Load stage: a regular file read whole into the caller's zero-filled buffer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fast.h"
#include "reader/messages.h"

namespace fastx {
namespace {

constexpr int64_t kChunk = 1024000000;  // bytes asked for by one read of the load

// Reads up to `want` bytes into `dst`, retrying partial reads; returns the bytes read.
int64_t read_fully(int fd, char* dst, int64_t want) {
  int64_t got = 0;
  while (got < want) {
    const ssize_t r = ::read(fd, dst + got, size_t(want - got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += r;
  }
  return got;
}

inline bool is_marker(char c) { return c == '@' || c == '>'; }

}  // namespace

LoadResult load_text(const char* path, char* buffer, int64_t buffer_length, Entry entry) {
  const EntryMessages& msg = messages_of(entry);
  LoadResult result;
  // O_NONBLOCK: opening a FIFO must not wait for a writer. It changes nothing
  // for regular files, the only kind that is read.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::puts(kFileNotFound);
    std::memset(buffer, 0, size_t(buffer_length));
    return result;
  }
  result.found = true;
  struct stat st {};
  int64_t file_size = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) file_size = st.st_size;
  if (file_size <= 0) {
    ::close(fd);
    std::puts(msg.no_data);
    std::memset(buffer, 0, size_t(buffer_length));
    return result;
  }
  // The buffer was sized when the file was measured; a file that has grown
  // since is loaded only as far as the buffer holds it.
  const int64_t size = std::min(file_size, buffer_length - 1);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  int64_t filled = 0;
  while (filled < size) {
    const int64_t want = std::min(kChunk, size - filled);
    const int64_t got = read_fully(fd, buffer + filled, want);
    filled += got;
    if (got < want) {
      result.short_read = true;
      if (msg.path_before_too_small) std::puts(path);
      std::puts(msg.too_small);
      break;
    }
  }
  ::close(fd);
  // Only what the read did not fill is zeroed; buffer[size] is among it.
  std::memset(buffer + filled, 0, size_t(buffer_length - filled));
  result.size = size;
  return result;
}

}  // namespace fastx

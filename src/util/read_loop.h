// Reading a descriptor: the one loop that retries a read an interrupt cut
// short, and the size the whole-file load asks for at a time; and the one
// loop that writes a buffer whole.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace vandu::io {

// Bytes one read of a whole-file load asks for.
inline constexpr int64_t kReadChunk = 1024000000;

// read(), retried after EINTR: up to n bytes; 0 at the end; -1 on an error.
inline ssize_t read_some(int fd, void* dst, size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, dst, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// pread(), likewise, at `offset`.
inline ssize_t pread_some(int fd, void* dst, size_t n, int64_t offset) {
  for (;;) {
    const ssize_t r = ::pread(fd, dst, n, offset);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Reads until `want` bytes are in, the end comes or a read fails; returns the
// bytes read.
inline int64_t read_fully(int fd, char* dst, int64_t want) {
  int64_t got = 0;
  while (got < want) {
    const ssize_t r = read_some(fd, dst + got, size_t(want - got));
    if (r <= 0) break;
    got += r;
  }
  return got;
}

// Writes all n bytes (retried after EINTR and short writes); false when a
// write fails (errno says why: EPIPE once a pipe's reader is gone).
inline bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// pwrite(), likewise: all n bytes at `offset`.
inline bool pwrite_all(int fd, const char* p, size_t n, int64_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
    offset += w;
  }
  return true;
}

}  // namespace vandu::io

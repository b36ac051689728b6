// Stream input: a pipe, standard input or a gzip file (one member, concatenated
// members, BGZF) read to its end into one growing buffer, inflated with ISA-L.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <isa-l/igzip_lib.h>

#include "fast.h"

namespace fastx {
namespace {

constexpr int64_t kChunk = 1024000000;  // bytes asked for by one read

constexpr int64_t kHugePage = int64_t(2) << 20;

// A zero-filled anonymous mapping advised to use huge pages, grown by mremap
// (the kernel moves the pages; nothing is copied by hand).
struct GrowingBuffer {
  char* data = nullptr;
  int64_t capacity = 0;

  bool reserve(int64_t bytes) {
    if (bytes <= capacity) return true;
    int64_t want = std::max(bytes, capacity * 2);
    want = (want + kHugePage - 1) / kHugePage * kHugePage;
    void* p = data ? ::mremap(data, size_t(capacity), size_t(want), MREMAP_MAYMOVE)
                   : ::mmap(nullptr, size_t(want), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    data = static_cast<char*>(p);
    capacity = want;
    ::madvise(data, size_t(capacity), MADV_HUGEPAGE);
    return true;
  }
};

// Reads up to n bytes; 0 at the end of the stream, -1 on an error.
ssize_t read_some(int fd, void* dst, size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, dst, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

using Status = StreamText::Status;

// Inflates gzip members from fd into buf, the first `have` bytes of the
// compressed stream being in `in` already. Every member must follow the one
// before it directly; anything else after a member is corruption.
Status inflate_members(int fd, uint8_t* in, size_t in_capacity, size_t have, GrowingBuffer& buf,
                       int64_t& size) {
  inflate_state state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_GZIP;
  state.next_in = in;
  state.avail_in = uint32_t(have);
  bool eof = false;
  constexpr int64_t kOutStep = int64_t(64) << 20;
  for (;;) {
    if (state.avail_in == 0 && !eof) {
      const ssize_t r = read_some(fd, in, in_capacity);
      if (r < 0) return Status::read_error;
      eof = r == 0;
      state.next_in = in;
      state.avail_in = uint32_t(r);
    }
    if (state.block_state == ISAL_BLOCK_FINISH) {
      if (state.avail_in == 0) {
        if (eof) return Status::ok;
        continue;
      }
      uint8_t* next = state.next_in;
      const uint32_t left = state.avail_in;
      // Another member must follow; anything else after a member is corruption.
      if (next[0] != 0x1f || (left > 1 && next[1] != 0x8b)) return Status::corrupt_gzip;
      isal_inflate_reset(&state);
      state.crc_flag = ISAL_GZIP;
      state.next_in = next;
      state.avail_in = left;
    }
    if (!buf.reserve(size + kOutStep + 1)) return Status::no_memory;
    state.next_out = reinterpret_cast<uint8_t*>(buf.data + size);
    state.avail_out = uint32_t(std::min<int64_t>(buf.capacity - size - 1, int64_t(1) << 30));
    const int r = isal_inflate(&state);
    size = reinterpret_cast<char*>(state.next_out) - buf.data;
    if (r < 0) return Status::corrupt_gzip;
    if (eof && state.avail_in == 0 && state.block_state != ISAL_BLOCK_FINISH && state.avail_out > 0)
      return Status::truncated_gzip;
  }
}

}  // namespace

StreamText load_stream(int fd, int64_t size_hint) {
  StreamText out;
  GrowingBuffer buf;
  if (!buf.reserve(std::max<int64_t>(size_hint + 1, kHugePage))) {
    out.status = Status::no_memory;
    return out;
  }
  // The first two bytes decide whether the stream is gzip.
  uint8_t head[2];
  size_t have = 0;
  while (have < 2) {
    const ssize_t r = read_some(fd, head + have, 2 - have);
    if (r < 0) {
      out.status = Status::read_error;
      break;
    }
    if (r == 0) break;
    have += size_t(r);
  }
  int64_t size = 0;
  const bool gzip = have == 2 && head[0] == 0x1f && head[1] == 0x8b;
  if (out.status == Status::ok && gzip) {
    out.gzip = true;
    constexpr size_t kIn = size_t(4) << 20;
    std::unique_ptr<uint8_t[]> in(new uint8_t[kIn]);
    std::memcpy(in.get(), head, 2);
    // Sequence text usually inflates to about four times its compressed size;
    // that is only a first guess, the buffer grows with the text.
    if (size_hint > 0) buf.reserve(std::min(size_hint, INT64_MAX / 8) * 4 + 1);
    out.status = inflate_members(fd, in.get(), kIn, 2, buf, size);
  } else if (out.status == Status::ok) {
    std::memcpy(buf.data, head, have);
    size = int64_t(have);
    for (;;) {
      if (!buf.reserve(size + (int64_t(16) << 20) + 1)) {
        out.status = Status::no_memory;
        break;
      }
      const ssize_t r = read_some(fd, buf.data + size,
                                  size_t(std::min<int64_t>(buf.capacity - size - 1, kChunk)));
      if (r < 0) out.status = Status::read_error;
      if (r <= 0) break;
      size += r;
    }
  }
  if (out.status != Status::ok) {
    ::munmap(buf.data, size_t(buf.capacity));  // nothing of a failed load is kept
    return out;
  }
  buf.data[size] = '\0';  // the mapping is zero-filled; this states it
  out.text = buf.data;
  out.size = size;
  out.capacity = buf.capacity;
  return out;
}

}  // namespace fastx

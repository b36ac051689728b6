// Chunked plain and gzip input for the streaming run.
#include "reader/chunk_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <isa-l/igzip_lib.h>

namespace fastx {
namespace {

constexpr size_t kInput = size_t(1) << 20;  // compressed bytes read at a time

// Reads up to n bytes; 0 at the end of the stream, -1 on an error.
ssize_t read_some(int fd, void* dst, size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, dst, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

ChunkSource::ChunkSource(int fd) : fd_(fd) {
  while (head_size_ < 2) {
    const ssize_t r = read_some(fd_, head_ + head_size_, 2 - head_size_);
    if (r < 0) {
      status_ = Status::read_error;
      done_ = true;
      return;
    }
    if (r == 0) {
      eof_ = true;
      break;
    }
    head_size_ += size_t(r);
    input_bytes_ += r;
  }
  gzip_ = head_size_ == 2 && head_[0] == 0x1f && head_[1] == 0x8b;
  if (!gzip_) return;
  in_.reset(new uint8_t[kInput]);
  state_.reset(new inflate_state);
  isal_inflate_init(state_.get());
  state_->crc_flag = ISAL_GZIP;
  std::memcpy(in_.get(), head_, 2);
  state_->next_in = in_.get();
  state_->avail_in = 2;
  head_size_ = 0;
}

ChunkSource::~ChunkSource() = default;

size_t ChunkSource::read(char* dst, size_t room) {
  if (done_ || room == 0) return 0;
  return gzip_ ? inflate(dst, room) : read_plain(dst, room);
}

size_t ChunkSource::read_plain(char* dst, size_t room) {
  size_t got = 0;
  while (head_size_ > 0 && got < room) {  // the two sniffed bytes come first
    dst[got++] = char(head_[0]);
    head_[0] = head_[1];
    --head_size_;
  }
  if (got > 0 || eof_) {
    if (got == 0) done_ = true;
    return got;
  }
  const ssize_t r = read_some(fd_, dst, room);
  if (r <= 0) {
    if (r < 0) status_ = Status::read_error;
    done_ = true;
    return 0;
  }
  input_bytes_ += r;
  return size_t(r);
}

bool ChunkSource::refill() {
  const ssize_t r = read_some(fd_, in_.get(), kInput);
  if (r < 0) {
    status_ = Status::read_error;
    return false;
  }
  input_bytes_ += r;
  eof_ = r == 0;
  state_->next_in = in_.get();
  state_->avail_in = uint32_t(r);
  return true;
}

// Every member must follow the one before it directly; anything else after a
// member is corruption. A stream that ends inside a member is truncated.
size_t ChunkSource::inflate(char* dst, size_t room) {
  inflate_state& s = *state_;
  for (;;) {
    if (s.avail_in == 0 && !eof_ && !refill()) break;
    if (s.block_state == ISAL_BLOCK_FINISH) {
      if (s.avail_in == 0) {
        if (eof_) {
          done_ = true;
          return 0;
        }
        continue;
      }
      uint8_t* next = s.next_in;
      const uint32_t left = s.avail_in;
      if (next[0] != 0x1f || (left > 1 && next[1] != 0x8b)) {
        status_ = Status::corrupt_gzip;
        break;
      }
      isal_inflate_reset(&s);
      s.crc_flag = ISAL_GZIP;
      s.next_in = next;
      s.avail_in = left;
    }
    s.next_out = reinterpret_cast<uint8_t*>(dst);
    s.avail_out = uint32_t(std::min<size_t>(room, uint32_t(1) << 30));
    const uint32_t asked = s.avail_out;
    if (isal_inflate(&s) < 0) {
      status_ = Status::corrupt_gzip;
      break;
    }
    const size_t produced = asked - s.avail_out;
    if (eof_ && s.avail_in == 0 && s.block_state != ISAL_BLOCK_FINISH && s.avail_out > 0) {
      status_ = Status::truncated_gzip;
      break;
    }
    if (produced > 0) return produced;
  }
  done_ = true;
  return 0;
}

}  // namespace fastx

// Text from a file descriptor in chunks of the caller's size: read as it is,
// or inflated when it starts with the gzip magic (one member, concatenated
// members, BGZF). Memory is bounded: one input buffer and the inflate state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct inflate_state;

namespace fastx {

class ChunkSource {
 public:
  enum class Status { ok, read_error, corrupt_gzip, truncated_gzip };

  // Reads the first two bytes to tell gzip from text.
  explicit ChunkSource(int fd);
  ~ChunkSource();
  ChunkSource(const ChunkSource&) = delete;
  ChunkSource& operator=(const ChunkSource&) = delete;

  // Writes up to `room` bytes of text to dst; returns how many, 0 at the end of
  // the text or after a failure (then status() says which).
  size_t read(char* dst, size_t room);

  Status status() const { return status_; }
  bool gzip() const { return gzip_; }
  int64_t input_bytes() const { return input_bytes_; }  // read from the descriptor so far

 private:
  size_t read_plain(char* dst, size_t room);
  size_t inflate(char* dst, size_t room);
  bool refill();

  int fd_;
  Status status_ = Status::ok;
  bool gzip_ = false;
  bool eof_ = false;
  bool done_ = false;
  int64_t input_bytes_ = 0;
  unsigned char head_[2] = {};
  size_t head_size_ = 0;  // sniffed bytes not handed out yet (plain text)
  std::unique_ptr<uint8_t[]> in_;
  std::unique_ptr<inflate_state> state_;
};

}  // namespace fastx

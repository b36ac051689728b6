// Text from a file descriptor in chunks of the caller's size: read as it is,
// inflated when it starts with the gzip magic (one member, concatenated
// members, BGZF), or decompressed when it starts with zstd's, xz's or bzip2's.
// Memory is bounded: one input buffer and the inflate or library state.
// BGZF members, which inflate independently, can also be taken whole, to be
// inflated on several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "decompress/codecs.h"
#include "decompress/gzip_header.h"
#include "decompress/parallel_inflate.h"
#include "decompress/status.h"
#include "fast.h"

struct inflate_state;

namespace fastx {

// Compressed input is only ever read where read() put it: its buffer is left
// uninitialised, so that a small input touches a few pages of it, not all.
class InputBytes {
 public:
  InputBytes() = default;
  explicit InputBytes(size_t n) : bytes_(new uint8_t[n]), size_(n) {}
  uint8_t* data() { return bytes_.get(); }
  size_t size() const { return size_; }
  void swap(InputBytes& other) {
    bytes_.swap(other.bytes_);
    std::swap(size_, other.size_);
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

// One BGZF member: its compressed size and the size of its text.
struct BgzfMember {
  uint32_t compressed;
  uint32_t text;
};

class ChunkSource {
 public:
  // corrupt_data, truncated_data: of the compressed input (compression()).
  using Status = DecodeStatus;

  // Reads the first bytes to tell plain text, gzip and BGZF apart. With a
  // limit (a regular file's measured size), at most that many bytes are read
  // from fd, and plain text that ends short of it is made up to it with zero
  // bytes, as a buffer of that size zero-filled before the read would hold.
  // The compressed input is held in at most 1 MiB at a time; less when the
  // limit, or else size_hint (the input's size, when known), says the whole
  // input is smaller.
  explicit ChunkSource(int fd, int64_t limit = -1, int64_t size_hint = -1);
  ~ChunkSource();
  ChunkSource(const ChunkSource&) = delete;
  ChunkSource& operator=(const ChunkSource&) = delete;

  // Writes up to `room` bytes of text to dst; returns how many, 0 at the end of
  // the text or after a failure (then status() says which).
  size_t read(char* dst, size_t room);

  // Gzip that is not BGZF is inflated on `threads` workers from here on (the
  // same text and the same failures as the sequential inflate); called before
  // the first read(). `chunk`: compressed bytes per chunk, 0 for the default.
  // xz is decoded on threads + 1 of the library's threads. Nothing changes
  // for other input or no threads.
  void inflate_in_parallel(unsigned threads, size_t chunk = 0);

  Status status() const { return status_; }
  int fd() const { return fd_; }
  int64_t limit() const { return limit_; }  // -1: none
  // Plain text ended before the limit: the rest was given as zero bytes.
  bool short_read() const { return short_read_; }
  bool gzip() const { return gzip_; }
  Compression compression() const { return compression_; }
  bool compressed() const { return compression_ != Compression::none; }
  // The stream is BGZF and take_members() may be used (until it says no).
  bool bgzf() const { return bgzf_; }
  // Bytes read from the descriptor so far; any thread may ask.
  int64_t input_bytes() const { return input_bytes_.load(std::memory_order_relaxed); }

  // Plain text from a regular file with a limit: its blocks may also be read
  // at their place in the text, on several threads at once, with read_at().
  bool positional() const { return base_ >= 0; }
  // Where text[pos] lies in the file, for positional reads of one's own.
  int64_t file_offset(int64_t pos) const { return std::max<int64_t>(base_, 0) + pos; }
  // Reads text[pos .. pos + n) from the file (n within the limit) without
  // moving the descriptor's offset, and adds it to input_bytes(); any thread
  // may call it at any time. Returns the bytes read: fewer than n where the
  // file ended, or where it could not be read (then `error` is set).
  size_t read_at(char* dst, int64_t pos, size_t n, bool& error);
  // How a run of read_at() calls ended, for status() and short_read(): the
  // text was whole, ended short at `end` (zero bytes follow, up to the
  // limit), or met a read error. After a whole or short text the
  // descriptor's offset is left after the bytes read, as read() leaves it.
  void end_positional(int64_t end, bool short_read, bool read_error);

  // BGZF: appends whole members to `compressed` and their sizes to
  // `members`: their text adds up to at most text_room bytes, and they are at
  // most kTakeMembers members of kTakeCompressed compressed bytes (one member
  // at least), so that members holding little or no text cost no more memory
  // than full ones. Returns false when
  // the stream is not made of whole BGZF members from here on: read() then
  // inflates the rest one member after the other, and judges it. At the end
  // of the stream it returns true and takes nothing.
  static constexpr size_t kTakeMembers = 256;
  static constexpr size_t kTakeCompressed = size_t(1) << 20;
  bool take_members(std::vector<uint8_t>& compressed, std::vector<BgzfMember>& members,
                    size_t text_room);
  // The end of the stream was reached by take_members().
  bool members_ended() const { return members_ended_; }
  // Compressed bytes that take_members() took and that must be inflated in
  // order after all, from a member on: they are read again, before what the
  // source has not given yet, and take_members() is done.
  void put_back(std::vector<uint8_t> bytes);

  // Inflates the BGZF members in `compressed` (as take_members gave them)
  // into out, one after the other, and returns how many were whole: a member
  // whose deflate data, checksum and size do not end exactly where its BSIZE
  // says is not, and neither is any after it (put_back() them, and read()
  // inflates them as the sequential inflate does).
  static size_t inflate_members(const std::vector<uint8_t>& compressed,
                                const std::vector<BgzfMember>& members, char* out,
                                inflate_state& state);

 private:
  // Where the inflate is in the gzip stream.
  enum class Phase { member_start, header, body, zeros };

  size_t read_plain(char* dst, size_t room);
  size_t inflate(char* dst, size_t room);
  size_t inflate_parallel(char* dst, size_t room);
  size_t read_codec(char* dst, size_t room);
  bool compact_and_refill();
  size_t fail(Status status);           // ends the text with `status` (a read error kept as it is)
  size_t room_left(size_t want) const;  // want, cut to what the limit still allows
  size_t pad(char* dst, size_t room);   // zero bytes up to the limit after a short read

  int fd_;
  int64_t limit_;
  int64_t base_ = -1;  // the descriptor's offset at text[0] when positional(), else -1
  Status status_ = Status::ok;
  bool short_read_ = false;
  int64_t padded_ = 0;  // zero bytes given after a short read
  Compression compression_ = Compression::none;
  bool gzip_ = false;
  bool bgzf_ = false;
  bool eof_ = false;
  bool done_ = false;
  bool members_ended_ = false;
  Phase phase_ = Phase::member_start;
  GzipHeader header_;
  std::atomic<int64_t> input_bytes_{0};
  unsigned char head_[18] = {};
  size_t head_size_ = 0;  // sniffed bytes not handed out yet (plain text)
  size_t head_taken_ = 0;
  InputBytes in_;  // compressed input: input_room_ bytes, more after put_back()
  size_t input_room_ = 0;
  std::unique_ptr<inflate_state> state_;
  std::unique_ptr<pinflate::ParallelInflate> parallel_;
  std::unique_ptr<codecs::CodecReader> codec_;  // zstd, xz, bzip2
};

}  // namespace fastx

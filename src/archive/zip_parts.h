// The pieces of the zip walker its files share: the little-endian fields and
// records of the format, the buffered input, a member's decoder and state.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "archive/zip.h"

namespace archives {
namespace zip_format {

using Status = Failure::Status;

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kEndRecord = 0x06054b50;
constexpr uint32_t kZip64EndRecord = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint32_t kDescriptor = 0x08074b50;
constexpr uint32_t kSpanMarker = 0x30304b50;  // "PK00": a split archive of one part

// Room for the longest header: 46 fixed bytes and three fields of up to
// 65,535 bytes each.
constexpr size_t kBuffer = size_t(256) << 10;

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

// Methods.
constexpr uint16_t kStored = 0, kDeflated = 8, kBzip2 = 12, kLzma = 14, kZstd = 93, kXz = 95;
// Flags.
constexpr uint16_t kEncrypted = 1, kLzmaEndMarker = 2, kSizesAfter = 8, kStrongEncryption = 64;

// The zip64 extra field (0x0001) gives, in this order, the sizes and offset
// whose 32-bit fields hold 0xffffffff.
struct Sizes {
  uint64_t text = 0, data = 0, offset = 0;
  bool zip64 = false;  // the field was there
};
inline bool zip64_extra(const uint8_t* extra, size_t n, Sizes& s) {
  for (size_t at = 0; at + 4 <= n;) {
    const uint16_t id = le16(extra + at), length = le16(extra + at + 2);
    if (at + 4 + length > n) return false;
    if (id == 1) {
      s.zip64 = true;
      const uint8_t* f = extra + at + 4;
      size_t left = length;
      for (uint64_t* v : {&s.text, &s.data, &s.offset}) {
        if (*v != 0xffffffff) continue;
        if (left < 8) return false;
        *v = le64(f);
        f += 8;
        left -= 8;
      }
      return true;
    }
    at += 4 + size_t(length);
  }
  return true;
}

// A mix of the members' CRCs and sizes in order: what a stream's members
// said, which its central directory must say again.
inline uint64_t mix(uint64_t digest, uint32_t crc, uint64_t data, uint64_t text, uint32_t name,
                    uint16_t method, uint64_t offset) {
  for (uint64_t v : {uint64_t(crc), data, text, uint64_t(name) << 16 | method, offset}) {
    digest ^= v + 0x9e3779b97f4a7c15 + (digest << 6) + (digest >> 2);
    digest *= 0xff51afd7ed558ccd;
  }
  return digest;
}

}  // namespace zip_format

// The archive's bytes in a buffer, pulled as they are wanted; from a file,
// from any place in it.
class ZipMembers::Input {
 public:
  using Pull = std::function<ssize_t(char* dst, size_t n, int64_t at)>;
  Input(Pull pull, size_t piece) : pull_(std::move(pull)), piece_(std::max<size_t>(piece, 1)) {}

  // At least n bytes in the buffer (n <= zip_format::kBuffer), fewer only at the end;
  // how many there are.
  size_t want(size_t n) {
    while (end_ - begin_ < n && !over_) {
      if (zip_format::kBuffer - begin_ < n) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      const size_t room = std::min(piece_, zip_format::kBuffer - end_);
      const ssize_t r =
          pull_(reinterpret_cast<char*>(buffer_.data() + end_), room, at_ + int64_t(end_ - begin_));
      if (r <= 0) {
        over_ = true;
        failed_ = r < 0;
      } else {
        end_ += size_t(r);
      }
    }
    return end_ - begin_;
  }
  const uint8_t* data() const { return buffer_.data() + begin_; }
  size_t held() const { return end_ - begin_; }
  void skip(size_t n) {
    begin_ += n;
    at_ += int64_t(n);
  }
  // Passes over n bytes; false when the input ends first.
  bool pass(uint64_t n) {
    while (n > 0) {
      const size_t got = want(size_t(std::min<uint64_t>(n, zip_format::kBuffer)));
      if (got == 0) return false;
      const size_t take = size_t(std::min<uint64_t>(n, got));
      skip(take);
      n -= take;
    }
    return true;
  }
  // (A file's input) reading from `at` on.
  void seek(int64_t at) {
    begin_ = end_ = 0;
    at_ = at;
    over_ = failed_ = false;
  }
  int64_t at() const { return at_; }
  bool failed() const { return failed_; }

 private:
  Pull pull_;
  size_t piece_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(zip_format::kBuffer);
  size_t begin_ = 0, end_ = 0;
  int64_t at_ = 0;  // where the buffer's first byte is
  bool over_ = false, failed_ = false;
};

// A member's compressed text decoded: what a step used and made, and whether
// the compressed stream ended or is damaged.
class ZipMembers::Decoder {
 public:
  struct Step {
    size_t used = 0, made = 0;
    bool end = false, bad = false;
  };
  virtual ~Decoder() = default;
  virtual Step step(const uint8_t* in, size_t n, char* out, size_t room) = 0;

  // The decoder of `method`; none for a method there is none for.
  // text_size: the text's size when known (LZMA without its end marker needs
  // it), else -1.
  static std::unique_ptr<Decoder> of(uint16_t method, uint16_t flags, int64_t text_size);
};

// The member being read: what its header (or directory entry) says, and how
// far it was read.
struct ZipMembers::Member {
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0;          // as recorded (unknown until the descriptor when sizes_after)
  uint64_t data = 0;         // compressed size, as recorded
  uint64_t text = 0;         // text size, as recorded
  bool sizes_after = false;  // (streamed) they follow the data, in a descriptor
  bool zip64 = false;        // (streamed) the descriptor's sizes are 8 bytes
  bool regular = true;
  // (streamed) Of its name, and where its header is, which the directory
  // repeats.
  uint32_t name_crc = 0;
  uint64_t offset = 0;
  std::unique_ptr<Decoder> decoder;
  // Read so far.
  uint64_t used = 0, made = 0;
  uint32_t crc_made = 0;
  bool decoded = false;  // the compressed stream ended
  bool over = false;     // its bytes are all read, or it failed
  bool failed = false;   // failed alone
};

}  // namespace archives

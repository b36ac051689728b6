// Reading the header of a gzip member by pieces, as the input comes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fastx {

// The header of a gzip member (RFC 1952), read by pieces of any size: the
// magic, deflate as the method, no reserved flag; the extra field, the file
// name and the comment of any length are passed over, and the header's CRC-16
// is checked when present.
class GzipHeader {
 public:
  enum class Result { more, done, bad };
  // Takes header bytes from p[0 .. n) and adds how many to `used`: done when
  // the header ended (the member's deflate data follows), more when all n
  // were taken and more are needed, bad at a byte no header may hold.
  Result feed(const uint8_t* p, size_t n, size_t& used);

 private:
  enum class Part { fixed, extra_length, extra, name, comment, header_crc, done };
  Part after(Part part) const;
  bool collect(const uint8_t* p, size_t n, size_t& i, size_t want);

  Part part_ = Part::fixed;
  uint8_t flags_ = 0;
  uint8_t bytes_[10] = {};  // the fixed-size part being read
  size_t have_ = 0;         // bytes of it read so far
  uint32_t left_ = 0;       // bytes of the extra field still to pass over
  uint32_t crc_ = 0;        // CRC-32 of the header so far (for the CRC-16)
};

}  // namespace fastx

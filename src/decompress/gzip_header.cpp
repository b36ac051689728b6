// The gzip member header (RFC 1952): fixed part, optional fields, CRC-16.
#include "decompress/gzip_header.h"

#include <algorithm>
#include <cstring>

#include <isa-l/crc.h>

namespace fastx {
namespace {

// Reads a gzip member header as a state machine that can stop at any byte and go on in the next
// call. feed() runs the current part on the input at hand, and after() picks the next from the
// flags byte. Fixed-size parts gather in bytes_, so have_ must be back at 0 before another one
// starts; the others are skipped in place.
constexpr uint8_t kFhcrc = 2, kFextra = 4, kFname = 8, kFcomment = 16, kReserved = 0xe0;

inline uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

}  // namespace

// Optional fields come in a fixed order, so a clear flag falls through to the test for the next
// one. With flags 0x0a, fixed leads to name, and name to header_crc.
GzipHeader::Part GzipHeader::after(Part part) const {
  switch (part) {
    case Part::fixed:
      if (flags_ & kFextra) return Part::extra_length;
      [[fallthrough]];
    case Part::extra_length:
    case Part::extra:
      if (flags_ & kFname) return Part::name;
      [[fallthrough]];
    case Part::name:
      if (flags_ & kFcomment) return Part::comment;
      [[fallthrough]];
    case Part::comment:
      if (flags_ & kFhcrc) return Part::header_crc;
      [[fallthrough]];
    default: return Part::done;
  }
}

// Gathers the `want` bytes of a fixed-size part into bytes_; true once all are there.
bool GzipHeader::collect(const uint8_t* p, size_t n, size_t& i, size_t want) {
  while (have_ < want && i < n) bytes_[have_++] = p[i++];
  return have_ == want;
}

GzipHeader::Result GzipHeader::feed(const uint8_t* p, size_t n, size_t& used) {
  size_t i = 0;
  Result result = Result::more;
  // Part::done takes no input, so a header that ends exactly at n is still reported as done in
  // this call.
  while (result == Result::more && (i < n || part_ == Part::done)) {
    switch (part_) {
      case Part::fixed: {
        const size_t from = have_;
        collect(p, n, i, 10);
        // Magic, method and flags are checked as they arrive.
        for (size_t k = from; k < have_ && k < 4; ++k)
          if ((k == 0 && bytes_[0] != 0x1f) || (k == 1 && bytes_[1] != 0x8b) ||
              (k == 2 && bytes_[2] != 8) || (k == 3 && (bytes_[3] & kReserved))) {
            used += i;
            return Result::bad;
          }
        if (have_ < 10) break;
        flags_ = bytes_[3];
        if (flags_ & kFhcrc) crc_ = crc32_gzip_refl(0, bytes_, 10);
        have_ = 0;
        part_ = after(Part::fixed);
        break;
      }
      case Part::extra_length:
        if (!collect(p, n, i, 2)) break;
        if (flags_ & kFhcrc) crc_ = crc32_gzip_refl(crc_, bytes_, 2);
        left_ = le16(bytes_);
        have_ = 0;
        part_ = Part::extra;
        break;
      case Part::extra: {
        // For an extra length of 0, k is 0 and the part ends without taking a byte.
        const size_t k = std::min<size_t>(left_, n - i);
        if (flags_ & kFhcrc) crc_ = crc32_gzip_refl(crc_, p + i, k);
        i += k;
        left_ -= uint32_t(k);
        if (left_ == 0) part_ = after(Part::extra);
        break;
      }
      case Part::name:
      case Part::comment: {  // up to and with a zero byte
        const void* zero = std::memchr(p + i, 0, n - i);
        // One past the zero byte, so that the CRC covers the terminator too.
        const size_t end = zero ? size_t(static_cast<const uint8_t*>(zero) - p) + 1 : n;
        if (flags_ & kFhcrc) crc_ = crc32_gzip_refl(crc_, p + i, end - i);
        i = end;
        if (zero) part_ = after(part_);
        break;
      }
      case Part::header_crc:
        if (!collect(p, n, i, 2)) break;
        // The stored value is the low half of the CRC-32 of all header bytes before it.
        if (le16(bytes_) != (crc_ & 0xffff)) {
          used += i;
          return Result::bad;
        }
        part_ = Part::done;
        break;
      case Part::done: result = Result::done; break;
    }
  }
  used += i;
  return result;
}

}  // namespace fastx

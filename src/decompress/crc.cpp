// CRC-32 over bytes with ISA-L; joining two CRCs by multiplying the first by
// x^(8 × len_b) modulo the CRC polynomial (reflected bit order throughout).
#include "decompress/crc.h"

#include <isa-l/crc.h>

namespace fastx::pinflate {
namespace {

constexpr uint32_t kPoly = 0xedb88320;  // x^32 + ... reflected; bit 31 is x^0

// a × b modulo the polynomial.
uint32_t multiply(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = uint32_t(1) << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
  }
  return product;
}

// x^(2^k) for k = 0..63.
struct PowersOfTwo {
  uint32_t p[64];
  PowersOfTwo() {
    p[0] = uint32_t(1) << 30;  // x^1
    for (int k = 1; k < 64; ++k) p[k] = multiply(p[k - 1], p[k - 1]);
  }
};

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t n) {
  return n == 0 ? crc : crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), uint64_t(n));
}

uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b) {
  static const PowersOfTwo powers;
  uint32_t shift = uint32_t(1) << 31;  // x^0
  // x^(8 × len_b): bit i of len_b contributes x^(2^(i + 3)).
  for (int k = 3; len_b != 0 && k < 64; ++k, len_b >>= 1)
    if (len_b & 1) shift = multiply(powers.p[k], shift);
  return multiply(shift, crc_a) ^ crc_b;
}

}  // namespace fastx::pinflate

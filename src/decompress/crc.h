// CRC-32 (the gzip trailer's) of pieces inflated apart, joined in order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fastx::pinflate {

// The CRC-32 of `n` bytes after `crc` (the CRC of what came before; 0 at the start).
uint32_t crc32_update(uint32_t crc, const void* data, size_t n);
// The CRC-32 of A followed by B, from crc_a, crc_b and the length of B.
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b);

}  // namespace fastx::pinflate

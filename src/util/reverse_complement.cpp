// The bare reverse complement of a lower-case sequence into the module's
// 500-byte buffer.
#include <cstdint>

#include "reader/stages.h"
#include "vandu_gccount.h"

namespace {
constexpr int kRcCapacity = 500;
char rc_char[kRcCapacity];
}  // namespace

int Reverse_Complement_Contig(const char* seq, int m) {
  if (m <= 0 || m > kRcCapacity) return 0;
  for (int i = 0; i < m; ++i) rc_char[i] = char(fastx::kComplementLower[uint8_t(seq[m - 1 - i])]);
  return 0;
}

const char* rc_char_result() { return rc_char; }

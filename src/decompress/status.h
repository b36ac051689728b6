// How reading an input's text ended: the one status of every decompressor
// (gzip, BGZF, zstd, xz, bzip2) and of the chunked source over them, and the
// words a failure of compressed data is told in.
#pragma once

#include <string>

#include "fast.h"

namespace fastx {

// corrupt_data, truncated_data: of the compressed input.
enum class [[nodiscard]] DecodeStatus{ok, read_error, corrupt_data, truncated_data};

// "corrupt gzip data", "truncated zstd data" (compression_name's words); empty
// for the other statuses.
inline std::string data_failure(DecodeStatus status, Compression compression) {
  const char* what = status == DecodeStatus::corrupt_data     ? "corrupt "
                     : status == DecodeStatus::truncated_data ? "truncated "
                                                              : nullptr;
  return what ? std::string(what) + compression_name(compression) + " data" : std::string();
}

}  // namespace fastx

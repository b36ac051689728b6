// How reading an input's text ended: the one status of every decompressor
// (gzip, BGZF, zstd, xz, bzip2) and of the chunked source over them, and the
// words a failure of compressed data is told in.
#pragma once

#include <string>
#include <string_view>

#include "fast.h"

namespace fastx {

// corrupt_data, truncated_data: of the compressed input.
enum class [[nodiscard]] DecodeStatus{ok, read_error, corrupt_data, truncated_data};

// "corrupt WHAT data", "truncated WHAT data": a compressed stream (WHAT its
// compression_name) or a format's records (BAM) damaged or cut short; empty
// for the other statuses.
inline std::string data_failure(DecodeStatus status, std::string_view what) {
  const char* how = status == DecodeStatus::corrupt_data     ? "corrupt "
                    : status == DecodeStatus::truncated_data ? "truncated "
                                                             : nullptr;
  return how ? how + std::string(what) + " data" : std::string();
}

inline std::string data_failure(DecodeStatus status, Compression compression) {
  return data_failure(status, compression_name(compression));
}

}  // namespace fastx

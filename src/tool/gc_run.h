// Pieces of the GC run shared by its two engines: the whole-file run and the
// streaming run print the same texts and the same report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vandu::tool {

inline constexpr const char* kCannotOpen = "Cannot open file";
inline constexpr const char* kNoTextBuffer = "calloc pdata";
inline constexpr const char* kNoRecordArray = "calloc segg";
inline constexpr const char* kNoQueryData = "no query data found.";
inline constexpr const char* kTooManyRecords = "error: more than 2147483647 records";
inline constexpr const char* kCorruptGzip = "error: corrupt gzip data";
inline constexpr const char* kTruncatedGzip = "error: truncated gzip data";
inline constexpr const char* kReadError = "error: cannot read the input";
inline constexpr const char* kBadEngine = "error: VANDU_ENGINE must be whole or stream";

// The streaming run over everything fd gives (plain text or gzip), with the
// messages and the report of the whole-file run over the same text. input_size
// is the size of the input when known (for the progress line), else -1.
// Returns the exit status.
struct StreamOptions {
  int threads = 0;  // 0: as many as the processors the process may run on
  // Data bytes of each block in turn (tests put block boundaries everywhere).
  const std::vector<size_t>* block_sizes = nullptr;
  // The whole-file run printed the first layout check ([1] and its standard
  // output lines) before it handed the file over: the run prints the rest.
  bool first_check_printed = false;
};
int run_streaming(int fd, const char* path, int64_t input_size, const StreamOptions& options = {});

// Bytes the process may still take: the least of available memory, the
// cgroup's limit and the address-space and data limits, each less what is in
// use. INT64_MAX when nothing limits it.
int64_t memory_budget();

}  // namespace vandu::tool

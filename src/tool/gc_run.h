// Pieces of the GC run shared by its two engines: the whole-file run and the
// streaming run print the same texts and the same report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decompress/status.h"
#include "fast.h"

namespace vandu::tool {

inline constexpr const char* kCannotOpen = "Cannot open file";
inline constexpr const char* kNoTextBuffer = "calloc pdata";
inline constexpr const char* kNoRecordArray = "calloc segg";
inline constexpr const char* kNoQueryData = "no query data found.";
inline constexpr const char* kTooManyRecords = "error: more than 2147483647 records";
inline constexpr const char* kReadError = "error: cannot read the input";
// The one line for an input that could not be read to its end: kReadError,
// or "error: corrupt zstd data", "error: truncated gzip data" for compressed
// input damaged or cut short, named by its format; "" when it was read whole.
[[nodiscard]] std::string text_failure_message(fastx::DecodeStatus status, fastx::Compression c);
// "error: BAM input: its reads are counted by vandu_gcstat", "error: tar
// archive: its members are read by vandu_gcstat": input that vandu_gcstat
// reads, whose bytes are no sequence text.
[[nodiscard]] std::string alignment_refusal(const char* kind);
[[nodiscard]] std::string archive_refusal(const char* kind);
// The refusal for a text whose first n bytes (kHeadBytes of it, or all of a
// shorter text) are those of reads in BAM or CRAM, or of a tar or zip
// archive; "" for any other text. An input that is no regular file is told
// by its text, as its bytes cannot be read twice.
inline constexpr size_t kHeadBytes = 512;
[[nodiscard]] std::string refusal_of_text(const char* head, size_t n);
inline constexpr const char* kBadEngine = "error: VANDU_ENGINE must be whole or stream";
inline constexpr const char* kOutOfMemory = "error: out of memory";
// Standard error, when the report (or a line before it) could not be written.
inline constexpr const char* kCannotWriteReport = "vandu_gccount: cannot write the report";

// The streaming run over everything fd gives (plain text, or compressed in
// any format the input table tells), with the
// messages and the report of the whole-file run over the same text. input_size
// is the size of the input when known (for the progress line), else -1.
// Returns the exit status.
struct StreamOptions {
  int threads = 0;  // 0: as many as the processors the process may run on
  // Data bytes of each block in turn (tests put block boundaries everywhere).
  const std::vector<size_t>* block_sizes = nullptr;
  // A regular file's measured size: at most that many bytes are read, and a
  // file that gives fewer is taken as the whole-file run takes it (the rest
  // zero, "file is too small" among the layout messages). -1: read to the end.
  int64_t limit = -1;
  // Workers inflating ordinary gzip (not BGZF); fewer than 2: the reading
  // thread inflates. -1: VANDU_INFLATE_THREADS when set, else by processors.
  // Never more than the processors (`threads`).
  int inflate_threads = -1;
  size_t inflate_chunk = 0;  // compressed bytes per chunk for those workers; 0: the default
};
[[nodiscard]] int run_streaming(int fd, const char* path, int64_t input_size,
                                const StreamOptions& options = {});

}  // namespace vandu::tool

// Helpers shared by the tests: temporary files, capturing what a piece of code
// prints on each stream, and running the built tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fast.h"

namespace vandu::tool {
struct StreamOptions;
}

namespace testing_support {

// A file in a fresh temporary folder, removed with the folder.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

struct Output {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status (run_program only)
};

// Runs fn with standard output and standard error sent to two files, and
// returns what each received.
Output capture(const std::function<void()>& fn);

// How run_program starts the child.
struct RunOptions {
  std::string cwd;                       // its working folder (empty: this process's)
  const std::string* input = nullptr;    // when given, written into a pipe on standard input
  std::string input_path = "/dev/null";  // else standard input opened from this file
  bool default_sigpipe = false;          // SIGPIPE back to its default action in the child
  bool must_start = true;                // throw when it cannot start (else status -1)
};

// Runs `program` (looked up in PATH when it has no '/') with `argv` (argv[0]
// included), its standard output and error captured, and waits for it; the
// status is the exit status, or 128 + the signal that ended it.
Output run_program(const std::string& program, const std::vector<std::string>& argv,
                   const RunOptions& options = {});

// Runs the built tool with the given arguments (argv[0] included) in `cwd`.
// Standard input is /dev/null, or a pipe that `input` is written into.
Output run_tool(const std::vector<std::string>& argv, const std::string& cwd,
                const std::string* input = nullptr);

std::string tool_path();
std::string data_path(const std::string& name);

// Why this build cannot test runs under an address-space limit (ulimit -v),
// or null when it can: the sanitizers reserve far more than any such limit,
// and an emulator running the tests (VANDU_TEST_EMULATOR set) needs more for
// itself.
const char* address_limits_untestable();

// The text compressed as one gzip member (zlib), its header naming a file
// when `name` is given; and as BGZF (the bgzip command,
// from a file in `dir`).
std::string gzip(const std::string& text, const char* name = nullptr);
// One gzip member from zlib at `level` with `strategy` (zlib's Z_* values).
std::string gzip_at(const std::string& text, int level, int strategy = 0);
std::string bgzip(const TempDir& dir, const std::string& text);

// The text compressed in memory, as the tests' inputs: one zstd frame with a
// checksum (as the zstd command writes it), its window 2^window_log bytes when
// window_log is given (10: blocks of at most 1 KiB); one xz stream (CRC64) at
// `preset`, or, with block_size, in blocks of that much text, each stating its
// sizes (as xz -T writes them), so that they decode on threads; one bzip2
// stream at `level`; the legacy .lzma format at `preset`.
std::string zstd_of(const std::string& text, int window_log = 0);
struct XzOptions {
  uint32_t preset = 6;
  uint64_t block_size = 0;  // 0: one block, no sizes stated
};
std::string xz_of(const std::string& text, const XzOptions& options = {});
std::string bzip2_of(const std::string& text, int level = 9);
std::string lzma_alone_of(const std::string& text, uint32_t preset = 6);

// Made byte by byte: `text` as raw DEFLATE data (zlib, level 6); the gzip
// trailer for it (CRC-32 and size); v as `bytes` little-endian bytes; one
// BGZF member holding `text`, its BSIZE (the member's size less one) off by
// bsize_delta; `text` as BGZF members of at most `per_member` text bytes,
// then the end-of-file block (an empty member).
std::string raw_deflate(const std::string& text);
std::string gzip_trailer(const std::string& text);
std::string little_endian(uint32_t v, int bytes);
std::string bgzf_member(const std::string& text, int bsize_delta = 0);
std::string bgzf(const std::string& text, size_t per_member = 65280);

// The whole content of a file.
std::string slurp(const std::string& path);

// The built tool on `path` with VANDU_ENGINE set to `engine` (unset when
// null), in `cwd`; standard input as run_tool() gives it.
Output run_engine(const char* engine, const std::string& path, const std::string& cwd,
                  const std::string* input = nullptr);

// FASTQ reads of 40 to 239 bases from a seeded generator, headers "@readN"
// followed by `header_tail`; with drops, every 89th read has one quality
// value too many, so that records are dropped all along the text.
std::string random_reads(int count, unsigned seed, bool drops = true, const char* header_tail = "");

// The streaming run in this process over `bytes` (a memory file, no size
// limit) on the given threads: what it printed and its status.
// input_size: the size the run is told (it sizes the buffers; -1: unknown).
Output stream_bytes(const std::string& bytes, int threads, int64_t input_size = -1);
// The same with every setting of the run given.
Output stream_bytes_with(const std::string& bytes, const vandu::tool::StreamOptions& options,
                         int64_t input_size = -1);

// What scan_gc_blocks finds in `text`, read from a file in memory in blocks
// of `blocks` bytes in turn (empty: the pipeline's own).
fastx::GcFile scan_text(const std::string& text, const fastx::GcScanOptions& options,
                        const std::vector<size_t>& blocks = {});

// Replaces every "{path}" in `text` by `path`.
std::string with_path(std::string text, const std::string& path);

}  // namespace testing_support

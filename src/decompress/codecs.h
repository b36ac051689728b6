// Input compressed with zstd, xz or bzip2, told from its magic bytes, or in
// the xz tools' legacy .lzma format, told from its header, and read back as
// text through the format's own library: one stream or several concatenated
// (as `cat a.zst b.zst` gives; a .lzma file holds one), zstd's skippable
// frames passed over. Memory is bounded: one input buffer and the library's
// state, whose window or dictionary is capped as the formats' own commands
// cap it by default; xz files of several blocks are decoded on several
// threads within kXzThreadsMemory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "decompress/decoder.h"
#include "decompress/status.h"
#include "fast.h"

namespace codecs {

using fastx::Compression;

// The decoder for the input whose first bytes are head (n of them), as the
// compression rows of vandu::input tell it (BGZF is gzip); none for anything
// else.
Compression sniff(const uint8_t* head, size_t n);
// Whether the n bytes at head begin with a header of the xz tools' legacy
// .lzma format, which has no magic number (the rule is in codecs.cpp).
bool lzma_alone_header(const uint8_t* head, size_t n);
inline constexpr size_t kLzmaHeaderBytes = 13;
// Whether the n bytes at p (n <= 4) begin the magic number of a zstd frame or
// of a skippable frame.
bool zstd_magic_prefix(const uint8_t* p, size_t n);
// The bytes sniff() needs to tell every format apart.
inline constexpr size_t kSniffBytes = kLzmaHeaderBytes;

// Inputs of many bzip2 streams (what pbzip2 and lbzip2 write) and of many
// zstd frames (pzstd, seekable writers, files joined with cat) are decoded
// several streams or frames at a time, each taken whole when it is at most
// `max_unit` compressed bytes giving at most `max_text`; from the first that
// is not, one after the other. The defaults keep a run on two processors
// under 64 MiB (codec_units.h).
struct UnitLimits {
  size_t max_unit = size_t(4) << 20;
  size_t max_text = size_t(10) << 20;
  // zstd frames are decoded on threads from this many threads on: the
  // decoder runs near the speed of reading its text, and with two the copy
  // of the texts measured costlier than what the second decoder gains.
  unsigned zstd_threads_from = 3;
};
class UnitBatches;

// Text from a zstd, xz or bzip2 input. `read_input(dst, n)` gives up to n
// more compressed bytes (0 at the end, -1 on a read error); `sniffed` are the
// bytes already taken from it, which come first.
class CodecReader {
 public:
  using Status = fastx::DecodeStatus;
  using ReadInput = std::function<ssize_t(uint8_t* dst, size_t n)>;

  // input_room: compressed bytes held at a time; max_window: the largest
  // zstd window or xz dictionary taken, 0 for the format's (tests and fuzz
  // targets set both small).
  CodecReader(Compression format, ReadInput read_input, std::string_view sniffed,
              size_t input_room = size_t(1) << 20, size_t max_window = 0);
  ~CodecReader();
  CodecReader(const CodecReader&) = delete;
  CodecReader& operator=(const CodecReader&) = delete;

  // Writes up to `room` bytes of text to dst; returns how many, 0 at the end
  // of the text or after a failure (then status() says which).
  size_t read(char* dst, size_t room);
  Status status() const { return status_; }

  // Decodes on up to `threads` threads where the format allows it (xz of
  // several blocks, zstd of several frames, bzip2 of several streams: the same
  // text and the same failures); called before the first read().
  void use_threads(unsigned threads, const UnitLimits& limits = {});

 private:
  bool refill();
  bool after_batches();
  size_t fail(Status status);

  Compression format_;
  size_t max_window_;
  ReadInput read_input_;
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<UnitBatches> units_;  // frames or streams on threads, until one is not taken
  std::unique_ptr<uint8_t[]> in_;
  size_t room_;
  const uint8_t* next_ = nullptr;
  size_t avail_ = 0;
  bool eof_ = false;
  bool done_ = false;
  Status status_ = Status::ok;
};

}  // namespace codecs

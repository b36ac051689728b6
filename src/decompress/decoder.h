// The one interface zstd, xz (with the legacy .lzma) and bzip2 are decoded
// behind: a Decoder steps from input to text; zstd.cpp, xz.cpp and bzip2.cpp
// make one each, through the format's own library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fast.h"

namespace codecs {

using fastx::Compression;

// The largest zstd window and xz dictionary a stream may ask for, what the
// zstd and xz commands decode without being told to take more (zstd --long,
// xz -9); a stream asking for more is refused. The usual levels ask far less
// (zstd -3: 8 MiB at most, xz -6: 8 MiB).
inline constexpr size_t kMaxZstdWindow = size_t(128) << 20;
inline constexpr size_t kMaxXzDictionary = size_t(64) << 20;
// What xz's threaded decoder may take in all; past it, it decodes on one thread.
inline constexpr size_t kXzThreadsMemory = size_t(48) << 20;

// One format's library: decodes from in into out, advancing both.
class Decoder {
 public:
  enum class Step { going, stream_end, corrupt };
  virtual ~Decoder() = default;
  // input_ended: no byte follows in[0 .. avail).
  virtual Step step(const uint8_t*& in, size_t& avail, char*& out, size_t& room,
                    bool input_ended) = 0;
  // Nothing is half decoded: the input may end here.
  virtual bool between_streams() const = 0;
};

// The decoder of zstd, xz (on `threads` threads when more than one), bzip2
// or .lzma.
std::unique_ptr<Decoder> make_decoder(Compression format, unsigned threads, size_t max_window);

// One format's decoder each: zstd frames of windows up to max_window; xz
// (alone: the legacy .lzma) of dictionaries up to max_dictionary, on
// `threads` threads when more than one; bzip2.
std::unique_ptr<Decoder> make_zstd_decoder(size_t max_window);
std::unique_ptr<Decoder> make_xz_decoder(unsigned threads, size_t max_dictionary, bool alone);
std::unique_ptr<Decoder> make_bzip2_decoder();

}  // namespace codecs

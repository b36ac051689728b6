// zstd frames and bzip2 streams decoded several at a time: each batch takes
// as many whole frames or streams from the input as there are threads, each
// decodes one into a text buffer of its own, and the texts are handed on in
// order. The first frame or stream that is not taken whole (cut short,
// damaged, larger than the limits) ends the batches: from there on the input
// is read one frame after the other again, which gives the same text and
// judges the damage as it always does. Memory: threads * (max_unit +
// max_text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inflate/codecs.h"

namespace codecs {

// The compressed size of the zstd frame or bzip2 stream at p (n bytes held;
// input_ended: no more follow), or 0 when p does not hold one whole. A bzip2
// stream is told to end where the next stream's magic bytes begin.
size_t unit_size(Compression format, const uint8_t* p, size_t n, bool input_ended);

class UnitBatches {
 public:
  // `pending`: compressed bytes already read, which come first.
  UnitBatches(Compression format, const CodecReader::ReadInput& read_input,
              std::string_view pending, unsigned threads, size_t max_window,
              const UnitLimits& limits);
  ~UnitBatches();

  // Up to `room` bytes of the text decoded so far; 0 once no more frames or
  // streams are taken whole (then read_error() or rest()).
  size_t read(char* dst, size_t room);
  bool read_error() const { return read_error_; }
  // The input not decoded here, from the first frame or stream not taken
  // whole, and whether the input has ended behind it.
  std::string_view rest() const {
    return {reinterpret_cast<const char*>(in_.get() + start_), size_ - start_};
  }
  bool input_ended() const { return eof_; }

 private:
  struct Text {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
  };
  bool fill();
  bool next_batch();
  bool decode(const uint8_t* unit, size_t n, Text& text) const;

  Compression format_;
  const CodecReader::ReadInput& read_input_;
  unsigned threads_;
  size_t max_window_;
  UnitLimits limits_;
  std::unique_ptr<uint8_t[]> in_;
  size_t capacity_, start_ = 0, size_ = 0;
  bool eof_ = false, read_error_ = false, stopped_ = false;
  std::vector<Text> texts_;
  size_t batch_ = 0, text_ = 0, text_at_ = 0;  // whole texts, the one being handed on, where
};

}  // namespace codecs

// zstd frames and bzip2 streams decoded several at a time: whole frames or
// streams are taken from the input into a ring of one slot per thread,
// decoded each alone into its slot's text by threads - 1 workers (and by the
// reading thread while it waits for the next text), and the texts are handed
// on in order while the next ones decode. The first frame or stream that is
// not taken whole (cut short, damaged, larger than the limits) ends it: from
// there on the input is read one frame after the other again, which gives
// the same text and judges the damage as it always does. Memory:
// threads * (max_unit + max_text) + 2 * max_unit.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "decompress/codecs.h"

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
  std::string_view rest() const { return rest_; }
  bool input_ended() const { return eof_; }

 private:
  // One frame or stream: its compressed bytes (a copy, as the input buffer
  // moves on) and its text once decoded.
  struct Slot {
    std::vector<uint8_t> unit;
    std::unique_ptr<char[]> text;  // max_text bytes, made at the first use
    size_t size = 0;
    bool done = false, whole = false;
  };
  bool fill();
  bool text_too_long(const uint8_t* unit, size_t n) const;
  void queue_units();
  bool decode(Slot& slot) const;
  void run_job(size_t j);
  void run_queued(std::unique_lock<std::mutex>& lock);
  void stop();

  Compression format_;
  const CodecReader::ReadInput& read_input_;
  unsigned threads_;
  size_t max_window_;
  UnitLimits limits_;
  std::unique_ptr<uint8_t[]> in_;
  size_t capacity_, start_ = 0, size_ = 0;
  bool eof_ = false, read_error_ = false;
  bool found_all_ = false;  // no more units are taken: the rest is read one after the other
  bool stopped_ = false;
  std::string rest_;

  // Unit j lives in slot j % slots_.size(), from when it is queued until
  // its text is handed on whole.
  std::vector<Slot> slots_;
  size_t queued_ = 0, handed_ = 0, handed_at_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<size_t> jobs_;
  size_t running_ = 0;
  bool quit_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace codecs

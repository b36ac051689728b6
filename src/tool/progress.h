// One progress line on a terminal: bytes read, of how many, and the rate. It
// shows only when standard error is a terminal and the run has lasted a
// second, and is cleared before any other line is written there.
#pragma once

#include <chrono>
#include <cstdint>

namespace vandu::tool {

class Progress {
 public:
  explicit Progress(int64_t total);  // total input bytes, or -1 when unknown
  void update(int64_t done);
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  int64_t total_;
  Clock::time_point start_;
  Clock::time_point last_;
};

}  // namespace vandu::tool

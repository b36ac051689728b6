// The progress line of a run over many files or a large archive: inputs done
// of how many, members read, bytes read of how many, the rate and the time
// left, kept on one line of standard error while it is a terminal. A thread
// of its own redraws it every fifth of a second once the run has lasted a
// second; every message written to standard error through write() clears it
// first, and stop() clears it at the end. Not a terminal: nothing is drawn
// and no thread is started.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gcstat {

class RunProgress {
 public:
  // `inputs` as given (their sizes are read when the line is drawn at all).
  RunProgress(const std::vector<std::string>& inputs, bool terminal);
  ~RunProgress() { stop(); }
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  void input_done(size_t index);
  void member_done() { members_.fetch_add(1, std::memory_order_relaxed); }
  // Writes to standard error, the line cleared first; as write(2) returns.
  ssize_t write(const char* data, size_t size);
  // Clears the line for good and ends the thread.
  void stop();

  // The line's text, for `seconds` into the run (no terminal codes).
  std::string line(double seconds) const;

 private:
  void run();
  void clear_locked();

  std::vector<int64_t> sizes_;  // per input; 0 when not a regular file
  int64_t total_ = 0;
  std::atomic<size_t> inputs_done_{0};
  std::atomic<int64_t> bytes_done_{0};
  std::atomic<size_t> members_{0};
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;  // drawing and writing
  std::condition_variable wake_;
  bool stopping_ = false;
  bool shown_ = false;
  std::thread thread_;
};

}  // namespace gcstat

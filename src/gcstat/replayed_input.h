// An input that can be read only once (standard input, a FIFO, a process
// substitution): its first bytes are held, so that what it is can be told
// from them, and then given again ahead of the rest through a pipe of its
// own, which any reader takes as it would take the input itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

namespace gcstat {

class ReplayedInput {
 public:
  // Bytes held: enough for the first block of any compressed format (a
  // bzip2 block, a zstd block, a BGZF member) to decompress from them.
  static constexpr size_t kHeld = size_t(1) << 20;

  // Reads up to `held` bytes of fd (fewer when it ends first); the caller
  // keeps fd open for as long as this object lives. A thread that cannot be
  // made throws std::bad_alloc, as memory that cannot be had does.
  explicit ReplayedInput(int fd, size_t held = kHeld);
  // Closes the pipe and waits for the thread that feeds it.
  ~ReplayedInput();
  ReplayedInput(const ReplayedInput&) = delete;
  ReplayedInput& operator=(const ReplayedInput&) = delete;

  // The first bytes of the input.
  std::string_view head() const { return head_; }
  // The whole input: the held bytes, then the rest of fd. -1 when the first
  // read already failed.
  int fd() const { return read_end_; }
  // Stops feeding (a reader that stopped early) and tells whether reading
  // the input failed: its reader then saw an end that was not the input's.
  bool finish();

 private:
  void feed(int from);

  std::string head_;
  bool head_failed_ = false;
  int read_end_ = -1;
  int write_end_ = -1;
  std::atomic<bool> failed_{false};
  std::thread feeder_;
};

}  // namespace gcstat

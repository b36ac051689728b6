// An input that can be read only once (standard input, a FIFO, a process
// substitution, an archive's member): its first bytes are held, so that what
// it is can be told from them, and then given again ahead of the rest through
// a pipe of its own, which any reader takes as it would take the input itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace gcstat {

class ReplayedInput {
 public:
  // Bytes held at first: more than any detection of alignments looks at.
  static constexpr size_t kHeld = size_t(1) << 20;

  // Reads up to `held` bytes of fd (fewer when it ends first), and no more
  // than `limit` bytes of it in all when limit >= 0 (a member that is the
  // first bytes of a longer file); the caller keeps fd open for as long as
  // this object lives. A thread that cannot be made throws std::bad_alloc,
  // as memory that cannot be had does.
  explicit ReplayedInput(int fd, size_t held = kHeld, int64_t limit = -1);
  // Closes the pipe and waits for the thread that feeds it.
  ~ReplayedInput();
  ReplayedInput(const ReplayedInput&) = delete;
  ReplayedInput& operator=(const ReplayedInput&) = delete;

  // The first bytes of the input (at most `held` of them).
  std::string_view head() const { return head_; }
  // Whether head() is the whole input.
  bool head_is_whole() const {
    return ended_ && !read_failed_ && spilled_ == 0 && spilled_in_memory_.empty();
  }
  // The first bytes of the input's text when it is compressed (up to n of
  // them, fewer at its end or where it fails to decompress), as a file of
  // these bytes gives them; 0 for input that is not compressed. The input is
  // read as far as the text needs: past any number of empty or skippable
  // frames. What is read for it is held too (past `held` bytes, in a
  // temporary file) and replayed. Called before fd().
  size_t text_head(char* dst, size_t n);
  // The whole input: the held bytes, then the rest of fd. -1 when reading it
  // already failed.
  int fd();
  // Stops feeding (a reader that stopped early) and tells whether reading
  // the input failed: its reader then saw an end that was not the input's.
  bool finish();

 private:
  // Reads up to n more bytes of the input into the hold; 0 at its end, -1
  // when the read failed.
  ssize_t take(char* buffer, size_t n);
  void hold(const char* data, size_t n);
  bool write_held(int to) const;
  void feed(int to, bool rest);

  int from_;
  int64_t left_;  // bytes the input still may give; -1: no limit
  size_t held_;
  std::string head_;
  int spill_ = -1;                 // held bytes past head_, when there are any
  int64_t spilled_ = 0;            // bytes in spill_
  std::string spilled_in_memory_;  // the same, when no temporary file could be made
  bool ended_ = false;
  bool read_failed_ = false;
  bool started_ = false;
  int read_end_ = -1;
  int write_end_ = -1;
  std::atomic<bool> failed_{false};
  std::thread feeder_;
};

}  // namespace gcstat

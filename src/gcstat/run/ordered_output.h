// Rows and messages of files read at the same time, written in the order of
// the files. The file at the head of the order (the first not yet finished)
// writes straight through; the others keep their text until their turn, in
// memory up to a budget shared by all of them and past it in an unlinked
// temporary file, so memory stays bounded whatever the output size.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gcstat/writers/sink.h"

namespace gcstat {

class OrderedOutput {
 public:
  // Rows go to `rows`, message lines to `messages`; files are numbered 0,
  // 1, ... (`files` of them known at the start; any later number adds files
  // up to it).
  OrderedOutput(Sink& rows, Sink& messages, size_t files, size_t memory_budget = size_t(32) << 20);
  ~OrderedOutput();
  OrderedOutput(const OrderedOutput&) = delete;
  OrderedOutput& operator=(const OrderedOutput&) = delete;

  // Called by the one thread that handles `file`, any number of times, then finish once.
  void append(size_t file, std::string_view rows);
  // A line for the messages, written after the file's rows.
  void message(size_t file, std::string line);
  // The file is done: once every file before it is, its text is written.
  void finish(size_t file);

  // The rows sink has failed; nothing more needs to be read.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // Bytes kept in memory now, and the most ever kept (for tests).
  size_t buffered() const;
  size_t peak_buffered() const;
  bool spilled() const;  // whether the temporary file was used

 private:
  struct Slot {
    std::vector<std::pair<off_t, size_t>> spilled;  // earlier text, in the temporary file
    std::string memory;                             // later text
    std::string messages;
    bool done = false;
  };
  Slot& slot(size_t file);  // under the lock
  bool spill(Slot& slot, std::string_view more);
  void release(Slot& slot);
  void note_failure();

  Sink& rows_;
  Sink& messages_;
  std::deque<Slot> slots_;
  size_t head_ = 0;
  size_t budget_;
  size_t buffered_ = 0;
  size_t peak_ = 0;
  int spill_fd_ = -1;  // -1: not made yet; -2: could not be made
  off_t spill_end_ = 0;
  bool spill_used_ = false;
  std::atomic<bool> failed_{false};
  mutable std::mutex mutex_;
};

}  // namespace gcstat

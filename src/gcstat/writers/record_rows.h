// The per-record table of one file: the decoding thread hands each record's
// name and numbers over in batches, and the rows are written as text on a
// thread of their own, so that turning millions of numbers into digits does
// not hold up the decoding. Rows are delivered in the order of the records;
// without a thread (none asked for, or none could be had) they are written
// on the caller's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gcstat/writers/format.h"

namespace gcstat {

class RecordRows {
 public:
  using Deliver = std::function<void(std::string_view rows)>;
  // `file` is the first column of every row; `deliver` receives the text of
  // whole rows, on one thread at a time. `batch`: records per hand-over.
  RecordRows(std::string file, bool threaded, Deliver deliver, size_t batch = 4096);
  ~RecordRows();
  RecordRows(const RecordRows&) = delete;
  RecordRows& operator=(const RecordRows&) = delete;

  void add(std::string_view name, int64_t length, int64_t gc, int64_t at);
  // Every row added is delivered when this returns (the thread, if any, has
  // ended). What the thread could not do (memory) is thrown here.
  void finish();

 private:
  struct Record {
    size_t name_at, name_length;
    int64_t length, gc, at;
  };
  struct Batch {
    std::vector<Record> records;
    std::string names;
    void clear() {
      records.clear();
      names.clear();
    }
  };
  void hand_over();
  void stop_thread();  // lets the thread write what is queued, then joins it
  void write(const Batch& batch);
  void run();

  const std::string file_;
  bool threaded_;
  const Deliver deliver_;
  const size_t batch_size_;
  Batch current_;
  std::string text_;       // rows of the batch being written
  PercentCache percents_;  // used by whichever thread writes

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Batch> queue_;
  std::vector<Batch> spare_;  // written batches, kept for their storage
  bool done_ = false;
  bool dead_ = false;  // the thread failed; what it did not write is lost
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace gcstat

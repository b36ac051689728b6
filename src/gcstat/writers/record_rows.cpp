// The per-record rows of one file, written as text on a thread of their own
// from the batches of names and numbers the decoding thread hands over.
#include "gcstat/writers/record_rows.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace gcstat {
namespace {
constexpr size_t kMostQueued = 4;  // batches waiting to be written: bounds the memory
}  // namespace

RecordRows::RecordRows(std::string file, bool threaded, Deliver deliver, size_t batch)
    : file_(std::move(file)),
      threaded_(threaded),
      deliver_(std::move(deliver)),
      batch_size_(std::max<size_t>(batch, 1)) {}

RecordRows::~RecordRows() { stop_thread(); }

void RecordRows::stop_thread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(m_);
    done_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void RecordRows::add(std::string_view name, int64_t length, int64_t gc, int64_t at) {
  // The name first: should either step run out of memory, no record is left
  // pointing past the names.
  const size_t name_at = current_.names.size();
  current_.names.append(name);
  current_.records.push_back(Record{name_at, name.size(), length, gc, at});
  if (current_.records.size() >= batch_size_) hand_over();
}

void RecordRows::hand_over() {
  if (threaded_ && !thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      threaded_ = false;  // no thread to be had: the rows are written here
    }
  }
  if (!threaded_) {
    write(current_);
    current_.clear();
    return;
  }
  {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return queue_.size() < kMostQueued || dead_; });
    if (!dead_) queue_.push_back(std::move(current_));
    current_ = Batch{};
    if (!spare_.empty()) {
      current_ = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  cv_.notify_all();
}

void RecordRows::finish() {
  stop_thread();
  if (error_) std::rethrow_exception(error_);
  write(current_);  // after every batch the thread wrote
  current_.clear();
}

void RecordRows::write(const Batch& batch) {
  if (batch.records.empty()) return;
  size_t used = 0;
  for (const Record& r : batch.records) {
    const std::string_view name(batch.names.data() + r.name_at, r.name_length);
    const size_t most = record_row_max(file_, name);
    if (text_.size() < used + most) text_.resize(std::max(2 * text_.size(), used + most));
    char* end = write_record_row(text_.data() + used, file_, name, r.length, r.gc, r.at, percents_);
    used = size_t(end - text_.data());
  }
  deliver_(std::string_view(text_.data(), used));
}

void RecordRows::run() {
  try {
    for (;;) {
      Batch batch;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;  // done, and every batch written
        batch = std::move(queue_.front());
        queue_.pop_front();
      }
      cv_.notify_all();  // room in the queue
      write(batch);
      batch.clear();
      std::lock_guard lock(m_);
      if (spare_.size() < kMostQueued) spare_.push_back(std::move(batch));
    }
  } catch (...) {
    {
      std::lock_guard lock(m_);
      error_ = std::current_exception();
      dead_ = true;
      queue_.clear();
    }
    cv_.notify_all();
  }
}

}  // namespace gcstat

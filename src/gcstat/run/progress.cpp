// The progress line on a terminal's standard error: redrawn on a thread of
// its own, cleared before every message and at the end.
#include "gcstat/run/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/read_loop.h"

namespace gcstat {
namespace {

constexpr auto kFirstDraw = std::chrono::seconds(1);
constexpr auto kRedraw = std::chrono::milliseconds(200);

void write_all(const char* data, size_t size) {
  [[maybe_unused]] const bool written = vandu::io::write_all(2, data, size);  // nothing to tell
}

}  // namespace

RunProgress::RunProgress(const std::vector<std::string>& inputs, bool terminal)
    : start_(std::chrono::steady_clock::now()) {
  if (!terminal) return;
  sizes_.resize(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    struct stat st;
    // Standard input, pipes and paths that cannot be examined keep size 0: they count as files but
    // add nothing to the bytes or the time left.
    if (inputs[i] != "-" && ::stat(inputs[i].c_str(), &st) == 0 && S_ISREG(st.st_mode))
      sizes_[i] = int64_t(st.st_size);
    total_ += sizes_[i];
  }
  try {
    // Started last, as run() reads sizes_ and total_ without a lock.
    thread_ = std::thread([this] { run(); });
  } catch (const std::exception&) {  // no line then; the run goes on
  }
}

void RunProgress::input_done(size_t index) {
  // An input's whole size is added when it ends, so the bytes move in steps. Without a terminal
  // sizes_ is empty and the index check skips this.
  if (index < sizes_.size()) bytes_done_.fetch_add(sizes_[index], std::memory_order_relaxed);
  inputs_done_.fetch_add(1, std::memory_order_relaxed);
}

std::string RunProgress::line(double seconds) const {
  const double mib = 1 << 20;
  const double done = double(bytes_done_.load(std::memory_order_relaxed));
  const size_t members = members_.load(std::memory_order_relaxed);
  char text[256];
  int n = std::snprintf(text, sizeof text, "%zu of %zu files",
                        inputs_done_.load(std::memory_order_relaxed), sizes_.size());
  if (members > 0) n += std::snprintf(text + n, sizeof text - size_t(n), ", %zu members", members);
  n += std::snprintf(text + n, sizeof text - size_t(n), ", %.0f of %.0f MiB read, %.0f MiB/s",
                     done / mib, double(total_) / mib, seconds > 0 ? done / mib / seconds : 0.0);
  if (done > 0 && total_ > 0) {
    // Assumes the rate so far holds, rounded to the nearest second: 100 of 400 MiB in 50 s leaves
    // 50 * 300 / 100 = 150, shown as 2:30.
    const long left = long(seconds * (double(total_) - done) / done + 0.5);
    std::snprintf(text + n, sizeof text - size_t(n), ", %ld:%02ld left", left / 60, left % 60);
  }
  return text;
}

void RunProgress::run() {
  std::unique_lock lock(mutex_);
  // Waiting releases mutex_, so write() and stop() can get in between draws; a run stopped within
  // the first second draws nothing.
  if (wake_.wait_for(lock, kFirstDraw, [&] { return stopping_; })) return;
  do {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::string text = "\r\033[K" + line(seconds);
    write_all(text.data(), text.size());
    shown_ = true;
  } while (!wake_.wait_for(lock, kRedraw, [&] { return stopping_; }));
}

// The caller holds mutex_, which guards shown_.
void RunProgress::clear_locked() {
  if (!shown_) return;
  write_all("\r\033[K", 4);
  shown_ = false;
}

ssize_t RunProgress::write(const char* data, size_t size) {
  std::lock_guard lock(mutex_);
  clear_locked();
  // Still under the lock, so no redraw lands between the clearing and the message.
  return ::write(2, data, size);
}

void RunProgress::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    clear_locked();
  }
  // Notified and joined with mutex_ released, since run() must retake it to see stopping_ and
  // return. A second call, as from the destructor, finds nothing to join.
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace gcstat

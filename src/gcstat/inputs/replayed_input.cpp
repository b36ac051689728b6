// An input read once, its first bytes held and then given again: through a
// pipe of our own fed from the held bytes and the rest of the input.
#include "gcstat/inputs/replayed_input.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <system_error>

#include "decompress/chunk_source.h"
#include "util/read_loop.h"

namespace gcstat {
namespace {

constexpr size_t kPiece = size_t(1) << 20;
constexpr size_t kTeePiece = size_t(64) << 10;  // read ahead of the text looked for, at most

void block_pipe_signal() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

// A file of no name in the temporary directory, gone when closed; -1 when
// none can be made.
int temporary_file() {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = std::string(dir) + "/vandu_gcstat.XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

template <typename Start>
std::thread start_thread(Start start) {
  try {
    return std::thread(std::move(start));
  } catch (const std::system_error&) {
    throw std::bad_alloc();
  }
}

}  // namespace

ReplayedInput::ReplayedInput(int fd, size_t held, int64_t limit)
    : from_(fd), left_(limit), held_(held) {
  head_.resize(held);
  size_t got = 0;
  while (got < held) {
    const size_t want =
        left_ >= 0 ? size_t(std::min<int64_t>(left_, int64_t(held - got))) : held - got;
    const ssize_t r = want == 0 ? 0 : vandu::io::read_some(fd, head_.data() + got, want);
    if (r < 0) read_failed_ = true;
    if (r <= 0) {
      ended_ = r == 0;
      break;
    }
    got += size_t(r);
    if (left_ >= 0) left_ -= r;
  }
  head_.resize(got);
  if (left_ == 0) ended_ = true;
}

ssize_t ReplayedInput::take(char* buffer, size_t n) {
  if (read_failed_) return -1;
  if (ended_) return 0;
  if (left_ >= 0) n = size_t(std::min<int64_t>(left_, int64_t(n)));
  const ssize_t r = n == 0 ? 0 : vandu::io::read_some(from_, buffer, n);
  if (r < 0) read_failed_ = true;
  if (r == 0) ended_ = true;
  if (r <= 0) return r;
  if (left_ >= 0) left_ -= r;
  hold(buffer, size_t(r));
  return r;
}

void ReplayedInput::hold(const char* data, size_t n) {
  const size_t in_head = std::min(n, held_ > head_.size() ? held_ - head_.size() : 0);
  head_.append(data, in_head);
  data += in_head;
  n -= in_head;
  if (n == 0) return;
  if (spill_ < 0 && spilled_in_memory_.empty()) spill_ = temporary_file();
  if (spill_ < 0) {
    spilled_in_memory_.append(data, n);
  } else if (vandu::io::write_all(spill_, data, n)) {
    spilled_ += int64_t(n);
  } else {
    read_failed_ = true;  // what was read cannot be given again
  }
}

size_t ReplayedInput::text_head(char* dst, size_t n) {
  if (read_failed_ || started_ || n == 0) return 0;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::bad_alloc();
  std::thread tee;
  try {
    tee = start_thread([this, to = pipe[1]] {
      block_pipe_signal();
      bool open = write_held(to);
      std::string buffer(kTeePiece, '\0');
      for (ssize_t r; open && (r = take(buffer.data(), buffer.size())) > 0;)
        open = vandu::io::write_all(to, buffer.data(), size_t(r));
      ::close(to);
    });
  } catch (...) {
    ::close(pipe[0]);
    ::close(pipe[1]);
    throw;
  }
  size_t got = 0;
  try {
    fastx::ChunkSource source(pipe[0]);
    if (source.compressed())
      for (size_t r; got < n && (r = source.read(dst + got, n - got)) > 0;) got += r;
  } catch (...) {
    ::close(pipe[0]);
    tee.join();
    throw;
  }
  ::close(pipe[0]);  // the tee stops at its next write
  tee.join();
  return got;
}

bool ReplayedInput::write_held(int to) const {
  if (!vandu::io::write_all(to, head_.data(), head_.size())) return false;
  std::string buffer;
  for (int64_t at = 0; at < spilled_;) {
    buffer.resize(size_t(std::min<int64_t>(int64_t(kPiece), spilled_ - at)));
    const ssize_t r = vandu::io::pread_some(spill_, buffer.data(), buffer.size(), at);
    if (r <= 0) return false;
    if (!vandu::io::write_all(to, buffer.data(), size_t(r))) return false;
    at += r;
  }
  return vandu::io::write_all(to, spilled_in_memory_.data(), spilled_in_memory_.size());
}

int ReplayedInput::fd() {
  if (started_) return read_end_;
  started_ = true;
  if (read_failed_) return -1;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::bad_alloc();
  ::fcntl(pipe[1], F_SETPIPE_SZ, int(kPiece));  // fewer switches; the default is kept if refused
  read_end_ = pipe[0];
  write_end_ = pipe[1];
  try {
    feeder_ = start_thread([this] { feed(write_end_, !ended_); });
  } catch (...) {
    ::close(read_end_);
    ::close(write_end_);
    read_end_ = write_end_ = -1;
    throw;
  }
  return read_end_;
}

// The held bytes, then (when `rest`) the rest of the input. A write fails
// (EPIPE) once the reader closed its end: nothing more is wanted then.
void ReplayedInput::feed(int to, bool rest) {
  block_pipe_signal();
  bool open = write_held(to);
  if (!open && errno != EPIPE) failed_ = true;  // the held bytes could not be read back
  bool spliced = true;  // pipes and sockets move into the pipe without a copy
  std::string buffer;
  while (open && rest) {
    size_t want = kPiece;
    if (left_ >= 0) want = size_t(std::min<int64_t>(left_, int64_t(want)));
    if (want == 0) break;
    ssize_t n = -1;
    if (spliced) {
      n = ::splice(from_, nullptr, to, nullptr, want, SPLICE_F_MOVE);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EINVAL) {
        spliced = false;
        continue;
      }
      if (n < 0 && errno == EPIPE) break;
    } else {
      buffer.resize(want);
      n = vandu::io::read_some(from_, buffer.data(), want);
      if (n > 0) open = vandu::io::write_all(to, buffer.data(), size_t(n));
    }
    if (n < 0) failed_ = true;
    if (n <= 0) break;
    if (left_ >= 0) left_ -= n;
  }
  ::close(to);
  write_end_ = -1;
}

bool ReplayedInput::finish() {
  if (read_end_ >= 0) {
    ::close(read_end_);
    read_end_ = -1;
  }
  if (feeder_.joinable()) feeder_.join();
  return read_failed_ || failed_.load();
}

ReplayedInput::~ReplayedInput() {
  finish();
  if (spill_ >= 0) ::close(spill_);
}

}  // namespace gcstat

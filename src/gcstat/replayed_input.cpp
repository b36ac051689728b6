#include "gcstat/replayed_input.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "util/read_loop.h"

namespace gcstat {
namespace {

constexpr size_t kPiece = size_t(1) << 20;

}  // namespace

ReplayedInput::ReplayedInput(int fd, size_t held) {
  head_.resize(held);
  size_t got = 0;
  while (got < held) {
    const ssize_t r = vandu::io::read_some(fd, head_.data() + got, held - got);
    if (r < 0) head_failed_ = true;
    if (r <= 0) break;
    got += size_t(r);
  }
  head_.resize(got);
  if (head_failed_) return;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::bad_alloc();
  ::fcntl(pipe[1], F_SETPIPE_SZ, int(kPiece));  // fewer switches; the default is kept if refused
  read_end_ = pipe[0];
  write_end_ = pipe[1];
  try {
    feeder_ = std::thread([this, fd, all = got < held] { feed(all ? -1 : fd); });
  } catch (const std::system_error&) {
    ::close(read_end_);
    ::close(write_end_);
    throw std::bad_alloc();
  }
}

// The held bytes, then the rest of `from` (-1: the held bytes were all).
// A write fails (EPIPE) once the reader closed its end: nothing more is
// wanted then.
void ReplayedInput::feed(int from) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  bool open = vandu::io::write_all(write_end_, head_.data(), head_.size());
  bool spliced = true;  // pipes and sockets move into the pipe without a copy
  std::string buffer;
  while (open && from >= 0) {
    ssize_t n = -1;
    if (spliced) {
      n = ::splice(from, nullptr, write_end_, nullptr, kPiece, SPLICE_F_MOVE);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EINVAL) {
        spliced = false;
        continue;
      }
      if (n < 0 && errno == EPIPE) break;
    } else {
      buffer.resize(kPiece);
      n = vandu::io::read_some(from, buffer.data(), kPiece);
      if (n > 0) open = vandu::io::write_all(write_end_, buffer.data(), size_t(n));
    }
    if (n < 0) failed_ = true;
    if (n <= 0) break;
  }
  ::close(write_end_);
  write_end_ = -1;
}

bool ReplayedInput::finish() {
  if (read_end_ >= 0) {
    ::close(read_end_);
    read_end_ = -1;
  }
  if (feeder_.joinable()) feeder_.join();
  return head_failed_ || failed_.load();
}

ReplayedInput::~ReplayedInput() { finish(); }

}  // namespace gcstat

#include "gcstat/sink.h"

#include <fcntl.h>
#include <htslib/bgzf.h>
#include <htslib/hts_log.h>
#include <unistd.h>

#include <cerrno>

namespace gcstat {
namespace {
constexpr size_t kBufferSize = size_t(1) << 20;
constexpr size_t kDirect = size_t(64) << 10;
}  // namespace

Sink::Sink(int fd, std::string name, bool owned, bool bgzf)
    : fd_(fd), name_(std::move(name)), owned_(owned) {
  buffer_.reserve(kBufferSize);
  if (bgzf && fd_ >= 0) {
    hts_set_log_level(HTS_LOG_OFF);  // a failure is reported once, by the caller
    // The BGZF stream closes the descriptor itself: a borrowed one is
    // duplicated for it.
    const int own = owned_ ? fd_ : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    bgzf_ = own >= 0 ? bgzf_dopen(own, "w") : nullptr;
    if (!bgzf_) {
      error_ = errno ? errno : ENOMEM;
      if (own >= 0 && own != fd_) ::close(own);
    } else {
      owned_ = false;  // fd_ is the stream's now
    }
  }
}

Sink::~Sink() {
  if (bgzf_) bgzf_close(bgzf_);
  if (owned_ && fd_ >= 0) ::close(fd_);
}

void Sink::write(std::string_view bytes) {
  // Large pieces (whole chunks of rows) go out without a copy.
  if (bytes.size() >= kDirect || buffer_.size() + bytes.size() > kBufferSize) {
    flush();
    if (bytes.size() >= kDirect) {
      write_out(bytes.data(), bytes.size());
      return;
    }
  }
  buffer_ += bytes;
}

bool Sink::flush() {
  write_out(buffer_.data(), buffer_.size());
  buffer_.clear();
  return error_ == 0;
}

bool Sink::close() {
  flush();
  if (bgzf_) {
    errno = 0;
    if (bgzf_close(bgzf_) != 0 && error_ == 0) error_ = errno ? errno : EIO;
    bgzf_ = nullptr;
    fd_ = -1;
  }
  if (owned_ && fd_ >= 0) {
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  return error_ == 0;
}

void Sink::write_out(const char* data, size_t size) {
  if (bgzf_) {
    if (size > 0 && error_ == 0) {
      errno = 0;
      if (bgzf_write(bgzf_, data, size) != ssize_t(size)) error_ = errno ? errno : EIO;
    }
    return;
  }
  while (size > 0 && error_ == 0) {
    const ssize_t done = ::write(fd_, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    data += done;
    size -= size_t(done);
  }
}

}  // namespace gcstat

#include "gcstat/sink.h"

#include <unistd.h>

#include <cerrno>

namespace gcstat {
namespace {
constexpr size_t kBufferSize = size_t(1) << 20;
constexpr size_t kDirect = size_t(64) << 10;
}  // namespace

Sink::Sink(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {
  buffer_.reserve(kBufferSize);
}

Sink::~Sink() {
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
  if (owned_ && fd_ >= 0) {
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  return error_ == 0;
}

void Sink::write_out(const char* data, size_t size) {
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

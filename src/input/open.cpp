// Opening an input: stat, open (without waiting for a regular file), fstat
// again, and a regular file made blocking and read sequentially.
#include "input/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace vandu::input {

Input::~Input() { close(); }

Input::Input(Input&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      standard_input_(other.standard_input_),
      rereadable_(other.rereadable_) {}

Input& Input::operator=(Input&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    standard_input_ = other.standard_input_;
    rereadable_ = other.rereadable_;
  }
  return *this;
}

void Input::close() {
  if (fd_ >= 0 && !standard_input_) ::close(fd_);
  fd_ = -1;
}

namespace {

// The regular file open on fd: blocking again, read from start to end.
void read_sequentially(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace

Input open_input(const char* path) {
  Input in;
  struct stat st {};
  if (std::strcmp(path, "-") == 0) {
    if (::fstat(0, &st) != 0 ||
        !(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode)))
      return in;
    in.fd_ = 0;
    in.standard_input_ = true;
    if (S_ISREG(st.st_mode)) {
      in.size_ = st.st_size;
      in.rereadable_ = ::lseek(0, 0, SEEK_CUR) == 0;
    }
    return in;
  }
  if (::stat(path, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) return in;
  const bool regular = S_ISREG(st.st_mode);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | (regular ? O_NONBLOCK : 0));
  if (fd < 0) return in;
  in.fd_ = fd;
  // A path that was a regular file must still be one (a FIFO opened without
  // waiting could not be read); a FIFO's may have become a regular file.
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (!regular && S_ISFIFO(st.st_mode)))) {
    in.close();
    return in;
  }
  if (S_ISREG(st.st_mode)) {
    read_sequentially(fd);
    in.size_ = st.st_size;
    in.rereadable_ = true;
  }
  return in;
}

Input open_now(const char* path) {
  Input in;
  in.fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (in.fd_ >= 0 && ::fstat(in.fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    read_sequentially(in.fd_);
    in.size_ = st.st_size;
    in.rereadable_ = true;
  }
  return in;
}

}  // namespace vandu::input

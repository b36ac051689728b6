// Runs a piece of code with standard output and standard error sent to two
// memory files, and gives back what each received and the code's status.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_support {

std::string read_back(int fd) {
  std::string s(size_t(::lseek(fd, 0, SEEK_END)), '\0');
  if (::pread(fd, s.data(), s.size(), 0) != ssize_t(s.size())) std::abort();
  return s;
}

struct Captured {
  std::string out, err;
  int status;
};

// Runs fn with standard output and standard error sent to two memory files.
template <class Fn>
Captured capture(Fn fn) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int out = ::memfd_create("out", MFD_CLOEXEC), err = ::memfd_create("err", MFD_CLOEXEC);
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  ::dup2(out, 1);
  ::dup2(err, 2);
  const int status = fn();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  Captured c{read_back(out), read_back(err), status};
  ::close(out);
  ::close(err);
  return c;
}

}  // namespace fuzz_support

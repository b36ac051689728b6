// The one opening of an input of either program: a path, "-" (standard
// input), a FIFO or process substitution, a regular file.
#pragma once

#include <cstdint>

namespace vandu::input {

// An input opened to be read; its descriptor is closed with it (standard
// input is left open).
class Input {
 public:
  Input() = default;
  ~Input();
  Input(Input&& other) noexcept;
  Input& operator=(Input&& other) noexcept;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // A regular file's size when it was opened; -1 for anything else.
  int64_t size() const { return size_; }
  bool regular() const { return size_ >= 0; }
  bool standard_input() const { return standard_input_; }
  // Whether its bytes can be read at any offset and again: a regular file,
  // read from its start (standard input redirected from a file may have
  // been read partly already).
  bool rereadable() const { return rereadable_; }
  // Closes it now (a reader that opens the path itself comes next).
  void close();

 private:
  friend Input open_input(const char* path);
  friend Input open_now(const char* path);
  int fd_ = -1;
  int64_t size_ = -1;
  bool standard_input_ = false;
  bool rereadable_ = false;
};

// Opens `path` to be read from its start to its end; "-" is standard input.
// A regular file is opened without waiting (in case the path was replaced
// by a FIFO since) and read sequentially; a FIFO is waited on until a writer
// opens it; standard input may also be a socket. Anything else (a
// directory, a device, a path that is gone) gives an input that is not open.
[[nodiscard]] Input open_input(const char* path);

// Opens `path` as it is, whatever it is, without waiting (the whole-file
// load, which reads regular files only: size() says whether it is one).
[[nodiscard]] Input open_now(const char* path);

}  // namespace vandu::input

// A buffered writer to a file descriptor that remembers the first failure
// instead of stopping the program: the caller reports it once, at the end.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gcstat {

class Sink {
 public:
  // Writes to `fd`, which stays open (closed by the destructor when `owned`).
  // With `bgzf` the bytes go out compressed in BGZF blocks (gzip members of
  // at most 64 KiB that gzip reads and tabix indexes); flush() writes the
  // whole blocks only, close() the rest and the end-of-file block.
  Sink(int fd, std::string name, bool owned, bool bgzf = false);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void write(std::string_view bytes);
  // Writes out what is buffered; false once any write has failed.
  bool flush();
  // Flushes and, for an owned descriptor, closes it; false if anything failed.
  bool close();

  // Bytes go out through `writer` (as write(2) on the descriptor returns)
  // instead of straight to the descriptor.
  void set_writer(std::function<ssize_t(const char*, size_t)> writer) {
    writer_ = std::move(writer);
  }

  bool failed() const { return error_ != 0; }
  int error() const { return error_; }               // errno of the first failure
  const std::string& name() const { return name_; }  // the path, or "standard output"

 private:
  void write_out(const char* data, size_t size);
  void write_block(const char* text, size_t size);  // one BGZF block

  int fd_;
  std::string name_;
  bool owned_;
  std::string buffer_;
  int error_ = 0;
  bool bgzf_;
  std::string block_;  // a compressed BGZF block
  std::function<ssize_t(const char*, size_t)> writer_;
};

// "vandu_gcstat: SUBJECT: TEXT\n", the form of every message of the program.
std::string message(const std::string& subject, const std::string& text);

// The refusal of the first output that is also one of the inputs (the same
// file by any name: a symbolic or hard link, another spelling of its path),
// "vandu_gcstat: OUT: is also an input (FILE); give the output another
// name\n", each named as given; empty when there is none. Writing it would
// destroy the input before it is read. Outputs that do not exist (they cannot
// be an input) and inputs that are not regular files are passed over; with
// `dash_is_standard_input`, an input "-" is the file open as standard input.
std::string output_is_input(const std::vector<std::string>& outputs,
                            const std::vector<std::string>& inputs, bool dash_is_standard_input);

// A file written whole or not at all: the bytes go to a temporary file beside
// `path`, which takes its name only at commit(); dropped before that, the
// temporary file is removed and `path` is left as it was.
class WholeFile {
 public:
  // Says why on `err` when the temporary file cannot be made (then ok() is false).
  WholeFile(const std::string& path, Sink& err, bool bgzf = false);
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  bool ok() const { return sink_ != nullptr; }
  Sink& sink() { return *sink_; }
  // Writes out and renames; false after saying why on `err`.
  [[nodiscard]] bool commit(Sink& err);

 private:
  std::string path_;
  std::string temporary_;
  Sink* sink_ = nullptr;
};

}  // namespace gcstat

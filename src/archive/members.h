// The members of a tar or zip archive, read in one pass. The container is
// decompressed by the stream reader (gzip, BGZF and xz on several threads,
// zstd, bzip2) and split into members by libarchive; a zip that is a file is
// read from its central directory.
//
// MemberSplit hands the members out one after the other on the caller's
// thread. read_members() hands each one on as a descriptor from which its
// bytes are read like a file's: a thread of the archive's own splits the
// archive and writes each member into a pipe while the caller reads it, so
// that taking the container apart and reading its members go on at the same
// time. Memory is bounded: one input buffer, the pipe, and libarchive's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "archive/detect.h"
#include "fast.h"

struct archive;

namespace archives {

struct Failure {
  // corrupt_data, truncated_data: the compressed container (`compression`);
  // corrupt_archive: the tar or zip structure itself (a damaged header, a
  // member cut short by the archive's end, a zip member that does not
  // inflate).
  enum class Status { ok, read_error, corrupt_data, truncated_data, corrupt_archive, no_memory };
  Status status = Status::ok;
  fastx::Compression compression = fastx::Compression::none;
  explicit operator bool() const { return status != Status::ok; }
};

struct MemberOptions {
  unsigned threads = 0;  // decompressing the container (BGZF, gzip, xz), beside the caller's
  size_t input_room = size_t(1) << 20;  // the container's bytes handed to libarchive at once
};

class MemberSplit {
 public:
  // The archive of `kind` open on fd, a regular file or a pipe.
  MemberSplit(int fd, Kind kind, const MemberOptions& options = {});
  ~MemberSplit();
  MemberSplit(const MemberSplit&) = delete;
  MemberSplit& operator=(const MemberSplit&) = delete;

  // The next regular member's name as the archive gives it (directories,
  // links and other entries are passed over, and so is what was not read of
  // the member before); none at the archive's end or after a failure.
  std::optional<std::string> next();
  // Up to n more bytes of the current member (the holes of a sparse member
  // as zero bytes); 0 at its end or after a failure.
  size_t read(char* dst, size_t n);
  // Why the split stopped short, if it did. After the archive's end the
  // container is read to its end too: a compressed stream cut or damaged past
  // the archive's end marker is still a failure.
  const Failure& failure() const { return failure_; }

 private:
  struct Container;
  Failure fail();

  struct archive* a_;
  std::unique_ptr<Container> container_;
  Failure failure_;
  bool ended_ = false;
  // The member's block libarchive gave last, and where the member is.
  const char* block_ = nullptr;
  size_t block_left_ = 0;
  int64_t block_offset_ = 0;
  int64_t at_ = 0;
  bool member_ended_ = true;
};

struct MemberReader {
  // Reads one regular member from fd (its name as the archive gives it), to
  // its end or as far as it wants: the rest of it is passed over.
  std::function<void(const std::string& name, int fd)> read;
  // The member is over: whole, or cut short by the archive's failure.
  std::function<void(const Failure& cut)> done;
};

// Reads every regular member of the archive in archive order through
// `reader`, each from a pipe that a thread of the archive's own fills.
// Returns the archive's failure, if any: after it no member is read, and the
// member it cut, if one, was already told in done().
Failure read_members(int fd, Kind kind, const MemberReader& reader,
                     const MemberOptions& options = {});

}  // namespace archives

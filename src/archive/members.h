// The members of a tar or zip archive, read in one pass. The container is
// decompressed by the stream reader (gzip, BGZF and xz on several threads,
// zstd, bzip2) and split into members: a tar by libarchive, a zip by its own
// walker (zip.h), from its central directory when it is a file.
//
// MemberSplit hands the members out one after the other on the caller's
// thread. read_members() hands each one on as a descriptor from which its
// bytes are read like a file's: a thread of the archive's own splits the
// archive and writes each member into a pipe while the caller reads it, so
// that taking the container apart and reading its members go on at the same
// time; with several readers, members are read at the same time too. Memory
// is bounded: one input buffer, the pipes, libarchive's state and, with
// several readers, 2 * readers + 1 files in memory of member_room bytes.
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

struct [[nodiscard]] Failure {
  // corrupt_data, truncated_data: the compressed container (`compression`);
  // corrupt_archive: the tar or zip structure itself (a damaged header, a
  // member cut short by the archive's end, junk between zip members).
  // corrupt_member, encrypted_member: one zip member failed alone (its text
  // not what its CRC-32 or sizes say, its local header not its directory
  // entry's, a method there is no decoder for; encrypted) and the archive
  // goes on past it.
  enum class Status {
    ok,
    read_error,
    corrupt_data,
    truncated_data,
    corrupt_archive,
    no_memory,
    corrupt_member,
    encrypted_member
  };
  Status status = Status::ok;
  fastx::Compression compression = fastx::Compression::none;
  explicit operator bool() const { return status != Status::ok; }
  // The member failed and the archive goes on.
  bool member_alone() const {
    return status == Status::corrupt_member || status == Status::encrypted_member;
  }
};

struct MemberOptions {
  unsigned threads = 0;  // decompressing the container (BGZF, gzip, xz), beside the caller's
  size_t input_room = size_t(1) << 20;  // the container's bytes handed to libarchive at once
  // Members read at the same time, each on a thread (the caller's among
  // them). With more than one, a member of at most member_room bytes is held
  // in memory while the archive is split on, and read from there.
  unsigned readers = 1;
  size_t member_room = size_t(4) << 20;
};

class ZipMembers;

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
  // the archive's end marker is still a failure. Between a member's read()
  // and the next next(): why that member failed alone, if it did
  // (member_alone()).
  const Failure& failure() const { return failure_; }

 private:
  struct Container;
  void fail();  // failure_ says why
  void zip_failed();
  void read_to_end();

  struct archive* a_ = nullptr;
  std::unique_ptr<Container> container_;
  std::unique_ptr<ZipMembers> zip_;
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
  // Reads regular member number `index` (0, 1, ... in archive order; its
  // name as the archive gives it) from fd, to its end or as far as it wants:
  // the rest of it is passed over. `size`: a member held in memory is the
  // first `size` bytes of a file in memory (longer than the member), read
  // from fd's offset 0; -1: fd is a pipe that ends where the member does.
  std::function<void(size_t index, const std::string& name, int fd, int64_t size)> read;
  // The member is over: whole, or cut short by the archive's failure. Both
  // calls of a member come on one thread; with several readers, calls for
  // different members come on different threads at the same time.
  std::function<void(size_t index, const Failure& cut)> done;
};

// Reads every regular member of the archive through `reader`, each from a
// pipe that a thread of the archive's own fills (or, with several readers,
// from memory when it is short), taken in archive order by the readers.
// Returns the archive's failure, if any: after it no member is read, and the
// member it cut, if one, was already told in done().
Failure read_members(int fd, Kind kind, const MemberReader& reader,
                     const MemberOptions& options = {});

}  // namespace archives

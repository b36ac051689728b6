// The members of a zip archive, read by the archive's own walker: from a
// regular file through its central directory (as unzip does, a stub before
// the archive allowed), from a pipe through its local headers as they come.
// Every member's text is checked: its CRC-32 and sizes against the central
// directory's entry (and the local header against that entry), or, as it
// streams, against its local header or data descriptor; the central
// directory that ends a stream is checked against the members read. Members
// are stored, deflated, or compressed with bzip2, LZMA, xz or zstd.
//
// Memory is bounded: a buffer of the archive's bytes (room for the longest
// header), a member's decoder, and from a pipe one digest of the members seen.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "archive/members.h"

namespace archives {

class ZipMembers {
 public:
  // Up to n of the archive's next bytes; 0 at its end, -1 when they cannot
  // be had.
  using Pull = std::function<ssize_t(char* dst, size_t n)>;
  // Read as it streams, pulled `piece` bytes at a time at most.
  ZipMembers(Pull pull, size_t piece);
  // The regular file fd of `size` bytes, read from its central directory.
  ZipMembers(int fd, int64_t size, size_t piece);
  ~ZipMembers();
  ZipMembers(const ZipMembers&) = delete;
  ZipMembers& operator=(const ZipMembers&) = delete;

  // The next member's name (folders are passed over, unless they hold text
  // or fail alone, and so is what was not read of the member before); none
  // at the archive's end or once the archive failed.
  std::optional<std::string> next();
  // Up to n more bytes of the current member; 0 at its end or once it failed.
  size_t read(char* dst, size_t n);
  // ok; corrupt_member or encrypted_member: the current member failed alone
  // and the next ones can be read; corrupt_archive or read_error: the
  // archive failed (the current member, if any, with it).
  Failure::Status status() const { return status_; }

  class Decoder;  // (of a compression method)

 private:
  class Input;
  struct Member;

  std::optional<std::string> next_streamed();
  std::optional<std::string> next_listed();
  bool directory_ends_stream();
  // The member's bytes are over: its checks.
  void finish_member();
  size_t read_stored(char* dst, size_t n);
  size_t read_to_descriptor(char* dst, size_t n);
  size_t read_decoded(char* dst, size_t n);
  // Passes over the rest of the member.
  bool drain();
  void fail_archive(Failure::Status status = Failure::Status::corrupt_archive);
  void fail_member(Failure::Status status = Failure::Status::corrupt_member);

  std::unique_ptr<Input> in_;
  std::unique_ptr<Member> member_;
  Failure::Status status_ = Failure::Status::ok;
  bool ended_ = false;
  bool streamed_;
  // From a file: its size, the central directory's entries still to read,
  // where the archive's offsets start, and the directory's own reader.
  int64_t size_ = 0;
  uint64_t entries_left_ = 0;
  int64_t shift_ = 0;
  int64_t directory_end_ = 0;
  std::unique_ptr<Input> directory_;
  // From a pipe: the members seen, and a digest of their names, methods,
  // CRCs, sizes and offsets, which the central directory must repeat.
  uint64_t seen_ = 0;
  uint64_t digest_ = 0;
  int64_t stub_ = 0;  // bytes before the first header (a self-extracting zip)
};

}  // namespace archives

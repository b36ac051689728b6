// Archives of many sequence files (tar, plain or compressed; zip), told from
// their first bytes. vandu_gcstat reads their members; vandu_gccount, which
// counts one text, refuses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace archives {

enum class Kind { none, tar, zip };

// "tar", "zip" (none: "plain").
const char* kind_name(Kind kind);

// Whether the 512 bytes at block are a tar header block: the ustar magic
// (ustar, pax and GNU forms) and a right checksum; or the old V7 form
// without the magic: a right checksum, octal numbers, a known type and zeros
// past the link name.
bool tar_header(const uint8_t* block);
// The kind of archive whose bytes begin `head` (n of them), as
// vandu::input::container_of tells it.
Kind kind_of_bytes(const uint8_t* head, size_t n);
// Bytes kind_of_bytes needs to decide.
inline constexpr size_t kHeadBytes = 512;

// Where a zip file's central directory is, from its end record (the last
// bytes of the file: 22, then as many as its comment's length says), and the
// zip64 end record and locator before it when the archive needs them.
struct ZipEnd {
  int64_t directory = 0;  // where the central directory begins in the file
  uint64_t directory_size = 0;
  uint64_t entries = 0;
  // Bytes before the archive (a self-extracting stub): the archive's
  // offsets are this far off in the file.
  int64_t shift = 0;
};
// Reads up to n bytes at an offset of a file (on disk or in memory): the
// bytes read, or -1.
using ReadAt = std::function<int64_t(void* dst, size_t n, int64_t offset)>;

// The end of the zip in the regular file open on fd, of `size` bytes; none
// when its last bytes are no end record or its offsets lie outside the file.
std::optional<ZipEnd> zip_end(int fd, int64_t size);
std::optional<ZipEnd> zip_end(const ReadAt& read_at, int64_t size);

// Whether the `size` bytes read_at gives are a zip after a program (a
// self-extracting zip): the end record's directory names a local header.
bool self_extracting_zip(const ReadAt& read_at, int64_t size);

}  // namespace archives

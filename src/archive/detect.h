// Archives of many sequence files (tar, plain or compressed; zip), told from
// their first bytes. vandu_gcstat reads their members; vandu_gccount, which
// counts one text, refuses them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archives {

enum class Kind { none, tar, zip };

// "tar", "zip" (none: "plain").
const char* kind_name(Kind kind);

// The kind of archive whose bytes begin `head` (n of them): a zip's first
// local header or its end record, or a tar header block (ustar, pax and GNU
// forms: the ustar magic and a right checksum).
Kind kind_of_bytes(const uint8_t* head, size_t n);
// Bytes kind_of_bytes needs to decide.
inline constexpr size_t kHeadBytes = 512;

// The kind of the regular file open on fd: its first bytes as they are, then
// (for tar) as text once decompressed when it is gzip, zstd, xz or bzip2. The
// descriptor's offset is left where it was. none for anything else, and for
// what is not a regular file (a pipe's bytes cannot be read twice).
Kind kind_of_file(int fd);

}  // namespace archives

/*
 * Tells tar and zip from other input by the leading bytes. kind_of_file tests the raw head first,
 * and only if that names no archive does it decompress a head's worth of text for the same test in
 * kind_of_bytes. A file that cannot be examined comes out as Kind::none, just like plain text.
 */
#include "archive/detect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "stream/chunk_source.h"
#include "util/read_loop.h"

namespace archives {
namespace {

// A tar header's checksum: the sum of its 512 bytes with the checksum field
// itself (8 bytes at 148) counted as spaces, written in octal.
bool tar_checksum_right(const uint8_t* block) {
  int64_t sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
  int64_t stored = 0;
  size_t i = 148;
  while (i < 156 && block[i] == ' ') ++i;
  const size_t digits = i;
  // Stops at the first non-octal byte: "17" then NUL gives 1 * 8 + 7 = 15.
  for (; i < 156 && block[i] >= '0' && block[i] <= '7'; ++i) stored = stored * 8 + (block[i] - '0');
  if (i == digits) return false;
  return stored == sum;
}

}  // namespace

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::tar: return "tar";
    case Kind::zip: return "zip";
    case Kind::none: break;
  }
  return "plain";
}

Kind kind_of_bytes(const uint8_t* head, size_t n) {
  // An empty zip has no local header and begins with its end record, 5 and 6.
  if (n >= 4 && head[0] == 'P' && head[1] == 'K' &&
      ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6)))
    return Kind::zip;
  // The length test comes first because the checksum reads all 512 bytes.
  if (n >= 512 && std::memcmp(head + 257, "ustar", 5) == 0 && tar_checksum_right(head))
    return Kind::tar;
  return Kind::none;
}

Kind kind_of_file(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Kind::none;
  uint8_t head[kHeadBytes];
  const ssize_t n = vandu::io::pread_some(fd, head, sizeof head, 0);
  if (n <= 0) return Kind::none;
  const Kind raw = kind_of_bytes(head, size_t(n));
  if (raw != Kind::none) return raw;
  const off_t offset = ::lseek(fd, 0, SEEK_CUR);
  if (offset < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return Kind::none;
  Kind kind = Kind::none;
  {
    fastx::ChunkSource source(fd, -1, st.st_size);
    if (source.compressed()) {
      size_t got = 0;
      // One read may give fewer bytes than asked, and a tar needs the whole block.
      for (size_t r; got < sizeof head &&
                     (r = source.read(reinterpret_cast<char*>(head) + got, sizeof head - got)) > 0;)
        got += r;
      kind = kind_of_bytes(head, got);
    }
  }
  ::lseek(fd, offset, SEEK_SET);
  return kind;
}

}  // namespace archives

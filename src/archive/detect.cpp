// The rules of tar header blocks and of a zip's end record.
#include "archive/detect.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "input/detect.h"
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

// A number of a tar header: at most one run of octal digits between spaces,
// then a space or NUL and nothing but NULs (or, when `empty` may be, NULs
// alone).
bool octal_field(const uint8_t* f, size_t length, bool empty) {
  if (empty && std::all_of(f, f + length, [](uint8_t c) { return c == 0; })) return true;
  size_t i = 0;
  while (i < length && f[i] == ' ') ++i;
  const size_t digits = i;
  while (i < length && f[i] >= '0' && f[i] <= '7') ++i;
  if (i == digits || i == length) return false;
  for (; i < length; ++i)
    if (f[i] != ' ' && f[i] != 0) return false;
  return true;
}

// The old V7 header, which has no magic: a right checksum alone is too weak
// a test (a text block can sum right), so every field must be as tar writes
// it: a name, octal numbers, a regular file, link or directory type, and
// past the link name nothing but zeros (GNU tar's V7 form writes the device
// numbers there too).
bool v7_header(const uint8_t* block) {
  if (block[0] == 0) return false;
  const size_t name_end = std::find(block, block + 100, 0) - block;
  for (size_t i = name_end; i < 100; ++i)
    if (block[i] != 0) return false;
  // mode, uid, gid, size, mtime
  static constexpr size_t kFields[][2] = {{100, 8}, {108, 8}, {116, 8}, {124, 12}, {136, 12}};
  for (const auto& [at, length] : kFields)
    if (!octal_field(block + at, length, false)) return false;
  const uint8_t type = block[156];
  if (type != 0 && (type < '0' || type > '7')) return false;
  if (!octal_field(block + 329, 8, true) || !octal_field(block + 337, 8, true)) return false;
  for (size_t i = 257; i < 512; ++i)
    if ((i < 329 || i >= 345) && block[i] != 0) return false;
  return tar_checksum_right(block);
}

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

}  // namespace

namespace {

// The end the record `r` at `record` in the file gives, if its fields hold.
std::optional<ZipEnd> end_of(const ReadAt& read_at, const uint8_t* r, int64_t record) {
  constexpr int64_t kLocator = 20, kZip64Record = 56;
  // One disk only.
  const uint16_t disk = r[4] | r[5] << 8, directory_disk = r[6] | r[7] << 8;
  ZipEnd end;
  end.entries = r[10] | r[11] << 8;
  end.directory_size = le32(r + 12);
  uint64_t offset = le32(r + 16);
  int64_t directory_end = record;
  if (end.entries == 0xffff || end.directory_size == 0xffffffff || offset == 0xffffffff) {
    // zip64: the locator just before the record names the zip64 end record.
    if (record < kLocator + kZip64Record) return std::nullopt;
    uint8_t locator[kLocator];
    if (read_at(locator, sizeof locator, record - kLocator) != kLocator ||
        le32(locator) != 0x07064b50)
      return std::nullopt;
    uint8_t z[kZip64Record];
    // Where the locator says, or (a stub before the archive) just before it.
    int64_t z_at = int64_t(std::min<uint64_t>(le64(locator + 8), uint64_t(INT64_MAX)));
    if (z_at > record - kLocator - kZip64Record || read_at(z, sizeof z, z_at) != kZip64Record ||
        le32(z) != 0x06064b50) {
      z_at = record - kLocator - kZip64Record;
      if (read_at(z, sizeof z, z_at) != kZip64Record || le32(z) != 0x06064b50) return std::nullopt;
    }
    if (le32(z + 16) != 0 || le32(z + 20) != 0) return std::nullopt;
    end.entries = le64(z + 32);
    end.directory_size = le64(z + 40);
    offset = le64(z + 48);
    directory_end = z_at;
  } else if (disk != 0 || directory_disk != 0) {
    return std::nullopt;
  }
  if (end.directory_size > uint64_t(directory_end) ||
      offset > uint64_t(directory_end) - end.directory_size)
    return std::nullopt;
  end.directory = directory_end - int64_t(end.directory_size);
  end.shift = end.directory - int64_t(offset);
  // The directory begins with an entry (or is empty, with no entries).
  uint8_t head[4];
  if (end.entries == 0 ? end.directory_size != 0
                       : read_at(head, 4, end.directory) != 4 || le32(head) != 0x02014b50)
    return std::nullopt;
  return end;
}

}  // namespace

std::optional<ZipEnd> zip_end(const ReadAt& read_at, int64_t size) {
  constexpr int64_t kRecord = 22;
  if (size < kRecord) return std::nullopt;
  // The record and a comment of up to 65,535 bytes, then (as unzip allows)
  // maybe bytes after it: the last record whose fields hold.
  const int64_t tail = std::min<int64_t>(size, kRecord + 65535);
  std::vector<uint8_t> bytes(static_cast<size_t>(tail));
  if (read_at(bytes.data(), bytes.size(), size - tail) != tail) return std::nullopt;
  for (int64_t i = tail - kRecord; i >= 0; --i) {
    const uint8_t* r = bytes.data() + i;
    if (r[0] != 'P' || r[1] != 'K' || r[2] != 5 || r[3] != 6 ||
        i + kRecord + (r[20] | r[21] << 8) > tail)
      continue;
    if (std::optional<ZipEnd> end = end_of(read_at, r, size - tail + i)) return end;
  }
  return std::nullopt;
}

std::optional<ZipEnd> zip_end(int fd, int64_t size) {
  return zip_end(
      [fd](void* dst, size_t n, int64_t at) { return vandu::io::pread_some(fd, dst, n, at); },
      size);
}

bool self_extracting_zip(const ReadAt& read_at, int64_t size) {
  // A program, then the archive: its end record must point at a central
  // directory entry, and that at a local header.
  const std::optional<ZipEnd> end = zip_end(read_at, size);
  if (!end || end->entries == 0) return false;
  uint8_t entry[46], local[4];
  if (read_at(entry, sizeof entry, end->directory) != 46 || le32(entry) != 0x02014b50) return false;
  const int64_t at = end->shift + int64_t(le32(entry + 42));
  return at >= 0 && read_at(local, sizeof local, at) == 4 && le32(local) == 0x04034b50;
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::tar: return "tar";
    case Kind::zip: return "zip";
    case Kind::none: break;
  }
  return "plain";
}

bool tar_header(const uint8_t* block) {
  return (std::memcmp(block + 257, "ustar", 5) == 0 && tar_checksum_right(block)) ||
         v7_header(block);
}

Kind kind_of_bytes(const uint8_t* head, size_t n) {
  return vandu::input::container_of(std::string_view(reinterpret_cast<const char*>(head), n));
}

}  // namespace archives

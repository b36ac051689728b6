// A zip read from a regular file through its central directory, a stub
// before the archive allowed; each local header checked against its entry.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "archive/zip_parts.h"
#include "decompress/crc.h"
#include "util/read_loop.h"

namespace archives {

using namespace zip_format;

ZipMembers::ZipMembers(int fd, int64_t size, size_t piece) : streamed_(false), size_(size) {
  auto pull = [fd, size](char* dst, size_t n, int64_t at) -> ssize_t {
    if (at >= size) return 0;
    return vandu::io::pread_some(fd, dst, size_t(std::min<int64_t>(int64_t(n), size - at)), at);
  };
  in_ = std::make_unique<Input>(pull, piece);
  directory_ = std::make_unique<Input>(pull, piece);
  const std::optional<ZipEnd> end = zip_end(fd, size);
  if (!end) {
    fail_archive();
    return;
  }
  entries_left_ = end->entries;
  shift_ = end->shift;
  directory_end_ = end->directory + int64_t(end->directory_size);
  directory_->seek(end->directory);
}

std::optional<std::string> ZipMembers::next_listed() {
  member_.reset();
  if (entries_left_ == 0) {
    if (directory_->at() != directory_end_) fail_archive();
    ended_ = true;
    return std::nullopt;
  }
  --entries_left_;
  Input& d = *directory_;
  if (d.want(46) < 46 || le32(d.data()) != kDirectoryEntry) {
    fail_archive(d.failed() ? Status::read_error : Status::corrupt_archive);
    return std::nullopt;
  }
  const size_t name_length = le16(d.data() + 28), extra_length = le16(d.data() + 30),
               comment_length = le16(d.data() + 32);
  const size_t length = 46 + name_length + extra_length + comment_length;
  if (d.want(length) < length || d.at() + int64_t(length) > directory_end_) {
    fail_archive();
    return std::nullopt;
  }
  const uint8_t* e = d.data();
  auto m = std::make_unique<Member>();
  const uint8_t host = e[5];
  m->flags = le16(e + 8);
  m->method = le16(e + 10);
  m->crc = le32(e + 16);
  Sizes sizes{le32(e + 24), le32(e + 20), le32(e + 42), false};
  const uint32_t attributes = le32(e + 38);
  std::string name(reinterpret_cast<const char*>(e + 46), name_length);
  const bool sizes_right = zip64_extra(e + 46 + name_length, extra_length, sizes);
  d.skip(length);
  m->text = sizes.text;
  m->data = sizes.data;
  // A folder: by its name, or as DOS and unix hosts mark it. It holds no
  // text; one that does is damaged (a flipped bit in its attributes must
  // not hide a member). Links and other entries are members, their text
  // what they hold, as a stream reads them.
  const bool folder = (!name.empty() && name.back() == '/') || (attributes & 0x10) ||
                      (host == 3 && (attributes >> 16 & 0170000) == 0040000);
  m->regular = !folder;
  member_ = std::move(m);
  Member& mm = *member_;
  if (folder) {
    mm.over = true;
    if (mm.text != 0) {
      mm.regular = true;
      fail_member();
    }
    return name;
  }
  if (!sizes_right) {
    fail_member();
    return name;
  }
  if (mm.flags & (kEncrypted | kStrongEncryption)) {
    fail_member(Status::encrypted_member);
    return name;
  }
  // The local header must agree with the entry.
  Input& in = *in_;
  const int64_t at = shift_ + int64_t(std::min<uint64_t>(sizes.offset, INT64_MAX / 2));
  in.seek(at);
  if (in.want(30) < 30 || le32(in.data()) != kLocalHeader) {
    if (in.failed())
      fail_archive(Status::read_error);
    else
      fail_member();
    return name;
  }
  const uint8_t* h = in.data();
  const uint16_t flags = le16(h + 6);
  const size_t local_name = le16(h + 26), local_extra = le16(h + 28);
  const bool same = le16(h + 8) == mm.method && (flags & kEncrypted) == 0 &&
                    ((flags & kSizesAfter) || le32(h + 14) == mm.crc);
  if (!same || in.want(30 + local_name + local_extra) < 30 + local_name + local_extra ||
      std::string_view(reinterpret_cast<const char*>(in.data() + 30), local_name) != name) {
    fail_member();
    return name;
  }
  if (!(flags & kSizesAfter)) {
    Sizes local{le32(in.data() + 22), le32(in.data() + 18), 0, false};
    if (!zip64_extra(in.data() + 30 + local_name, local_extra, local) ||
        (local.text != mm.text || local.data != mm.data)) {
      fail_member();
      return name;
    }
  }
  in.skip(30 + local_name + local_extra);
  if (mm.data > uint64_t(size_ - in.at())) {
    fail_member();
    return name;
  }
  if (mm.method != kStored) {
    mm.decoder = Decoder::of(mm.method, mm.flags, int64_t(std::min<uint64_t>(mm.text, INT64_MAX)));
    if (!mm.decoder) fail_member();
  }
  return name;
}

}  // namespace archives

// A zip read from a pipe by its local headers: each member checked against its
// header or data descriptor, the closing central directory against them all.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "archive/zip_parts.h"
#include "decompress/crc.h"
#include "util/read_loop.h"

namespace archives {

using namespace zip_format;

ZipMembers::ZipMembers(Pull pull, size_t piece) : streamed_(true) {
  in_ = std::make_unique<Input>(
      [pull = std::move(pull)](char* dst, size_t n, int64_t) { return pull(dst, n); }, piece);
}

std::optional<std::string> ZipMembers::next_streamed() {
  member_.reset();
  if (in_->want(4) < 4) {
    fail_archive(in_->failed() ? Status::read_error : Status::corrupt_archive);
    return std::nullopt;
  }
  uint32_t signature = le32(in_->data());
  if (in_->at() == 0 && signature == kSpanMarker) {  // (offsets count it)
    in_->skip(4);
    if (in_->want(4) < 4) {
      fail_archive();
      return std::nullopt;
    }
    signature = le32(in_->data());
  } else if (in_->at() == 0 && signature != kLocalHeader && signature != kEndRecord) {
    // A self-extracting zip (told by its end record): the program before
    // the first local header, which the central directory's offsets may
    // count or not.
    for (;;) {
      const size_t held = in_->want(4096);
      if (held < 4) {
        fail_archive(in_->failed() ? Status::read_error : Status::corrupt_archive);
        return std::nullopt;
      }
      const uint8_t* p = in_->data();
      if (le32(p) == kLocalHeader) break;
      size_t i = 1;
      while (i + 4 <= held && le32(p + i) != kLocalHeader) ++i;
      in_->skip(i);
    }
    signature = kLocalHeader;
    stub_ = in_->at();
  }
  if (signature != kLocalHeader) {
    if (!directory_ends_stream()) fail_archive();
    ended_ = true;
    return std::nullopt;
  }
  if (in_->want(30) < 30) {
    fail_archive();
    return std::nullopt;
  }
  const uint8_t* h = in_->data();
  const size_t name_length = le16(h + 26), extra_length = le16(h + 28);
  if (in_->want(30 + name_length + extra_length) < 30 + name_length + extra_length) {
    fail_archive();
    return std::nullopt;
  }
  h = in_->data();
  auto m = std::make_unique<Member>();
  m->offset = uint64_t(in_->at() - stub_);
  m->flags = le16(h + 6);
  m->method = le16(h + 8);
  m->crc = le32(h + 14);
  Sizes sizes{le32(h + 22), le32(h + 18), 0, false};
  if (!zip64_extra(h + 30 + name_length, extra_length, sizes)) {
    fail_archive();
    return std::nullopt;
  }
  m->text = sizes.text;
  m->data = sizes.data;
  m->zip64 = sizes.zip64;
  m->sizes_after = m->flags & kSizesAfter;
  std::string name(reinterpret_cast<const char*>(h + 30), name_length);
  m->name_crc = fastx::pinflate::crc32_update(0, name.data(), name.size());
  in_->skip(30 + name_length + extra_length);
  ++seen_;
  m->regular = name.empty() || name.back() != '/';
  const bool encrypted = m->flags & (kEncrypted | kStrongEncryption);
  if (!encrypted)
    m->decoder = Decoder::of(m->method, m->flags,
                             m->sizes_after ? -1 : int64_t(std::min<uint64_t>(m->text, INT64_MAX)));
  member_ = std::move(m);
  if (encrypted) {
    fail_member(Status::encrypted_member);
    // Its end: from the header, or (sizes after) at a descriptor that
    // follows as many bytes as it says.
    member_->over = false;
  } else if (member_->method != kStored && !member_->decoder) {
    fail_member();
    member_->over = false;
  }
  return name;
}

// After the last local header of a stream: the central directory, its
// entries saying again what the members said, then the end records. False
// when they do not check.
bool ZipMembers::directory_ends_stream() {
  Input& in = *in_;
  const int64_t directory = in.at();
  // The offsets as the directory gives them: from the archive's first
  // header, or (a self-extracting zip whose offsets were adjusted) from the
  // stub's start.
  uint64_t entries = 0, digest = 0, adjusted = 0;
  while (in.want(4) >= 4 && le32(in.data()) == kDirectoryEntry) {
    if (in.want(46) < 46) return false;
    const size_t length =
        46 + size_t(le16(in.data() + 28)) + le16(in.data() + 30) + le16(in.data() + 32);
    if (in.want(length) < length) return false;
    const uint8_t* e = in.data();
    Sizes sizes{le32(e + 24), le32(e + 20), le32(e + 42), false};
    if (!zip64_extra(e + 46 + le16(e + 28), le16(e + 30), sizes)) return false;
    const uint32_t name = fastx::pinflate::crc32_update(0, e + 46, le16(e + 28));
    digest = mix(digest, le32(e + 16), sizes.data, sizes.text, name, le16(e + 10), sizes.offset);
    adjusted = mix(adjusted, le32(e + 16), sizes.data, sizes.text, name, le16(e + 10),
                   sizes.offset - uint64_t(stub_));
    ++entries;
    in.skip(length);
  }
  if (entries != seen_ || (digest != digest_ && adjusted != digest_)) return false;
  const uint64_t offset = uint64_t(directory - (digest == digest_ ? stub_ : 0));
  const uint64_t directory_size = uint64_t(in.at() - directory);
  // The zip64 end record and its locator, then the end record.
  bool zip64 = false;
  if (in.want(4) >= 4 && le32(in.data()) == kZip64EndRecord) {
    if (in.want(56) < 56) return false;
    const uint8_t* z = in.data();
    const uint64_t length = le64(z + 4);
    if (length < 44 || le64(z + 24) != entries || le64(z + 32) != entries ||
        le64(z + 40) != directory_size || le64(z + 48) != offset)
      return false;
    if (!in.pass(12 + length) || in.want(20) < 20 || le32(in.data()) != kZip64Locator) return false;
    in.skip(20);
    zip64 = true;
  }
  if (in.want(22) < 22 || le32(in.data()) != kEndRecord) return false;
  const uint8_t* r = in.data();
  auto agrees = [zip64](uint64_t field, uint64_t all_ones, uint64_t value) {
    return field == value || (zip64 && field == all_ones);
  };
  if (le16(r + 4) != 0 || le16(r + 6) != 0 || !agrees(le16(r + 8), 0xffff, entries) ||
      !agrees(le16(r + 10), 0xffff, entries) || !agrees(le32(r + 12), 0xffffffff, directory_size) ||
      !agrees(le32(r + 16), 0xffffffff, offset))
    return false;
  return in.pass(22 + le16(r + 20));
}

// A stored member whose sizes follow it (and, with the CRC left out, an
// encrypted one or one there is no decoder for): its bytes end at the first
// data descriptor that gives the CRC and sizes of the bytes before it and
// that a header follows.
size_t ZipMembers::read_to_descriptor(char* dst, size_t n) {
  Member& m = *member_;
  const bool check_crc = !m.failed;
  // A descriptor: its signature (which may be left out), the CRC, and two
  // sizes of 4 or 8 bytes; then the next header's signature.
  constexpr size_t kShortest = 4 + 8 + 4, kLongest = 4 + 4 + 16 + 4;
  auto descriptor_at = [&](const uint8_t* p, size_t held, uint64_t size, uint32_t crc) -> size_t {
    for (const size_t sig : {size_t(4), size_t(0)}) {
      if (sig && le32(p) != kDescriptor) continue;
      for (const size_t width :
           {m.zip64 ? size_t(8) : size_t(4), m.zip64 ? size_t(4) : size_t(8)}) {
        const size_t length = sig + 4 + 2 * width;
        if (held < length + 4) continue;
        const uint8_t* f = p + sig;
        const uint64_t data = width == 8 ? le64(f + 4) : le32(f + 4);
        const uint64_t text = width == 8 ? le64(f + 4 + width) : le32(f + 4 + width);
        const uint32_t next = le32(f + 4 + 2 * width);
        if (data != size || (check_crc && (text != size || le32(f) != crc))) continue;
        if (next != kLocalHeader && next != kDirectoryEntry) continue;
        m.crc = le32(f);
        m.data = data;
        m.text = text;
        return length;
      }
    }
    return 0;
  };
  const size_t held = in_->want(kLongest);
  if (held < kShortest) {  // no descriptor can come: the stream ended inside the member
    fail_archive(in_->failed() ? Status::read_error : Status::corrupt_archive);
    return 0;
  }
  const uint8_t* p = in_->data();
  // Where a descriptor may begin and be seen whole (near the stream's end,
  // up to where one no longer fits).
  const size_t last = std::min(n, held >= kLongest ? held - kLongest + 1 : held - kShortest + 1);
  size_t i = 0, found = 0;
  uint32_t crc = m.crc_made;
  size_t crc_at = 0;  // bytes of p in crc
  for (; i < last; ++i) {
    // Only where a size field is right is the CRC worked out.
    const uint32_t size = uint32_t(m.used + i);
    if (le32(p + i + 4) != size && le32(p + i + 8) != size) continue;
    if (check_crc) {
      crc = fastx::pinflate::crc32_update(crc, p + crc_at, i - crc_at);
      crc_at = i;
    }
    found = descriptor_at(p + i, held - i, m.used + i, crc);
    if (found) break;
  }
  if (check_crc) crc = fastx::pinflate::crc32_update(crc, p + crc_at, i - crc_at);
  std::memcpy(dst, p, i);
  in_->skip(i);
  m.used += i;
  m.made += i;
  m.crc_made = crc;
  if (found) {
    in_->skip(found);
    if (check_crc) finish_member();
    m.over = true;
  }
  return i;
}

}  // namespace archives

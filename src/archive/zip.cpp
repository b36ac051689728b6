// The zip walker's member reads, shared by a file's and a pipe's: a member's
// bytes stored or decoded, its CRC-32 and sizes checked at its end.
#include "archive/zip.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "archive/zip_parts.h"
#include "decompress/crc.h"
#include "util/read_loop.h"

namespace archives {

using namespace zip_format;

ZipMembers::~ZipMembers() = default;

void ZipMembers::fail_archive(Status status) {
  status_ = status;
  ended_ = true;
  if (member_) member_->over = true;
}

void ZipMembers::fail_member(Status status) {
  status_ = status;
  member_->over = member_->failed = true;
}

std::optional<std::string> ZipMembers::next() {
  for (;;) {
    if (ended_ || !drain()) return std::nullopt;
    if (status_ == Status::corrupt_member || status_ == Status::encrypted_member)
      status_ = Status::ok;
    std::optional<std::string> name = streamed_ ? next_streamed() : next_listed();
    if (!name) return std::nullopt;
    if (member_->regular) return name;
    if (streamed_) {  // a folder, whose text must be none
      char scratch[4096];
      while (!member_->over) read(scratch, sizeof scratch);
      if (ended_) return std::nullopt;
      if (member_->made > 0 && status_ == Status::ok) fail_member();
      if (status_ != Status::ok) {
        member_->regular = true;
        return name;
      }
    }
  }
}

bool ZipMembers::drain() {
  if (!member_) return true;
  // From a file the next member is found by its entry: nothing of this one
  // need be read.
  if (!streamed_) return !ended_;
  char scratch[16384];
  while (!member_->over) read(scratch, sizeof scratch);
  if (streamed_ && !ended_) {
    const Member& m = *member_;
    digest_ = mix(digest_, m.crc, m.data, m.text, m.name_crc, m.method, m.offset);
  }
  return !ended_;
}

size_t ZipMembers::read(char* dst, size_t n) {
  if (!member_ || member_->over || n == 0) return 0;
  Member& m = *member_;
  if (m.failed) {  // an encrypted member, or one there is no decoder for
    if (!m.sizes_after) {
      if (!in_->pass(m.data)) fail_archive();
      m.over = true;
      return 0;
    }
    // From a stream, its end is a descriptor that follows as many bytes as it says.
    char scratch[16384];
    while (!m.over && read_to_descriptor(scratch, sizeof scratch) > 0) {
    }
    m.over = true;
    return 0;
  }
  if (m.decoder) return read_decoded(dst, n);
  return m.sizes_after ? read_to_descriptor(dst, n) : read_stored(dst, n);
}

size_t ZipMembers::read_stored(char* dst, size_t n) {
  Member& m = *member_;
  if (m.used == m.data) {
    finish_member();
    return 0;
  }
  const size_t got = in_->want(1);
  if (got == 0) {
    fail_archive(in_->failed() ? Status::read_error : Status::corrupt_archive);
    return 0;
  }
  const size_t take = size_t(std::min<uint64_t>({n, got, m.data - m.used}));
  std::memcpy(dst, in_->data(), take);
  in_->skip(take);
  m.used += take;
  m.made += take;
  m.crc_made = fastx::pinflate::crc32_update(m.crc_made, dst, take);
  if (m.used == m.data) finish_member();
  return take;
}

size_t ZipMembers::read_decoded(char* dst, size_t n) {
  Member& m = *member_;
  if (m.decoded) {
    finish_member();
    return 0;
  }
  for (;;) {
    size_t avail = in_->want(1);
    if (!m.sizes_after) avail = size_t(std::min<uint64_t>(avail, m.data - m.used));
    const Decoder::Step s = m.decoder->step(in_->data(), avail, dst, n);
    in_->skip(s.used);
    m.used += s.used;
    m.made += s.made;
    m.crc_made = fastx::pinflate::crc32_update(m.crc_made, dst, s.made);
    if (!m.sizes_after && m.made > m.text) {  // more text than the entry says
      fail_member();
      if (!in_->pass(m.data - m.used)) fail_archive();
      return 0;
    }
    if (s.end || s.bad || (s.used == 0 && s.made == 0)) {
      if (s.end) {
        m.decoded = true;
        if (s.made == 0) finish_member();
        return s.made;
      }
      if (s.made > 0 && !s.bad) return s.made;
      // Damaged, or the compressed bytes ran out before its end.
      if (m.sizes_after || (avail == 0 && m.used < m.data) || in_->failed()) {
        fail_archive(in_->failed() ? Status::read_error : Status::corrupt_archive);
      } else {
        fail_member();
        if (!in_->pass(m.data - m.used)) fail_archive();
      }
      return 0;
    }
    if (s.made > 0) return s.made;
  }
}

void ZipMembers::finish_member() {
  Member& m = *member_;
  m.over = true;
  if (m.sizes_after && m.decoder) {
    // The descriptor: its signature (which may be left out), the CRC, and
    // the two sizes, of 8 bytes each when the header had a zip64 field.
    const size_t held = in_->want(24);
    const uint8_t* p = in_->data();
    auto take = [&](size_t sig, size_t width) {
      if (held < sig + 4 + 2 * width || (sig && le32(p) != kDescriptor)) return false;
      const uint8_t* f = p + sig;
      const uint64_t data = width == 8 ? le64(f + 4) : le32(f + 4);
      const uint64_t text = width == 8 ? le64(f + 4 + width) : le32(f + 4 + width);
      if (data != m.used || text != m.made) return false;
      m.crc = le32(f);
      m.data = data;
      m.text = text;
      in_->skip(sig + 4 + 2 * width);
      return true;
    };
    const size_t wide = m.zip64 ? 8 : 4, narrow = m.zip64 ? 4 : 8;
    const bool right = take(4, wide) || take(4, narrow) || take(0, wide) || take(0, narrow);
    if (!right) {
      fail_archive();
      return;
    }
  } else if (m.decoder && m.used != m.data) {
    // The compressed stream ended before the bytes the entry gives it.
    fail_member();
    if (!in_->pass(m.data - m.used)) fail_archive();
    return;
  }
  if (m.made != m.text || m.crc_made != m.crc) fail_member();
}

}  // namespace archives

// An archive split into members on the caller's thread: by libarchive over the
// stream reader's text, or a zip by its own walker; why the split stopped.
#include "archive/members.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "archive/zip.h"
#include "decompress/chunk_source.h"
#include "util/read_loop.h"

namespace archives {
namespace {

using Status = Failure::Status;

const char* entry_name(archive_entry* entry) {
  if (const char* name = archive_entry_pathname(entry)) return name;
  if (const char* name = archive_entry_pathname_utf8(entry)) return name;
  return "";
}

bool raw_zip(int fd) {
  uint8_t head[4];
  return vandu::io::pread_some(fd, head, sizeof head, 0) == 4 &&
         kind_of_bytes(head, sizeof head) == Kind::zip;
}

}  // namespace

// The container's text, as libarchive asks for it.
struct MemberSplit::Container {
  fastx::ChunkSource source;
  std::unique_ptr<char[]> buffer;  // written before it is read: left uninitialised
  size_t room;
  Container(int fd, size_t room, int64_t size)
      : source(fd, -1, size), buffer(new char[room]), room(room) {}

  static la_ssize_t read(struct archive* a, void* data, const void** block) {
    auto* c = static_cast<Container*>(data);
    const size_t n = c->source.read(c->buffer.get(), c->room);
    *block = c->buffer.get();
    if (n == 0 && c->source.status() != fastx::ChunkSource::Status::ok) {
      archive_set_error(a, EIO, "the container could not be read");
      return -1;
    }
    return la_ssize_t(n);
  }
};

MemberSplit::MemberSplit(int fd, Kind kind, const MemberOptions& options) {
  // A small file gets small buffers (its size is only a hint: compressed
  // text is larger, and is handed on in several pieces).
  struct stat st;
  const int64_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  const size_t room = size >= 0 ? std::min(options.input_room, std::max<size_t>(size_t(size), 4096))
                                : options.input_room;
  // A zip file is read from its central directory: one that begins with a
  // zip header (found or not, its end record is the archive's), or one whose
  // end record was found behind a stub. Any other zip streams.
  if (kind == Kind::zip && size >= 0 && (raw_zip(fd) || zip_end(fd, size))) {
    zip_ = std::make_unique<ZipMembers>(fd, size, room);
    if (zip_->status() != Status::ok) zip_failed();
    return;
  }
  container_ = std::make_unique<Container>(fd, room, size);
  if (options.threads > 0) container_->source.inflate_in_parallel(options.threads);
  if (kind == Kind::zip) {
    Container* c = container_.get();
    zip_ = std::make_unique<ZipMembers>(
        [c](char* dst, size_t n) -> ssize_t {
          const size_t got = c->source.read(dst, n);
          if (got == 0 && c->source.status() != fastx::ChunkSource::Status::ok) return -1;
          return ssize_t(got);
        },
        room);
    return;
  }
  a_ = archive_read_new();
  if (!a_) throw std::bad_alloc();
  archive_read_support_format_tar(a_);
  archive_read_support_format_gnutar(a_);
  if (archive_read_open(a_, container_.get(), nullptr, Container::read, nullptr) != ARCHIVE_OK)
    fail();
}

MemberSplit::~MemberSplit() {
  if (a_) archive_read_free(a_);
}

// The zip walker's failure: the member's alone, or the archive's (then the
// container's, if it has one, as fail() finds it).
void MemberSplit::zip_failed() {
  const Status status = zip_->status();
  if (status == Status::corrupt_member || status == Status::encrypted_member) {
    failure_.status = status;
    member_ended_ = true;
    return;
  }
  fail();
  if (!container_ && status == Status::read_error) failure_.status = status;
}

// After the archive's end: the container's rest, whose damage is still a
// failure.
void MemberSplit::read_to_end() {
  ended_ = true;
  if (!container_) return;
  while (container_->source.read(container_->buffer.get(), container_->room) > 0) {
  }
  if (container_->source.status() != fastx::ChunkSource::Status::ok) fail();
}

// Why libarchive stopped: the container's failure, or the archive's own.
// A damaged compressed stream gives garbled text before its damage shows,
// and how much of it libarchive has seen by then depends on how far ahead
// the stream was read: the rest of the container is read, so that its
// damage, where it has any, is the reason whatever libarchive met first.
void MemberSplit::fail() {
  ended_ = member_ended_ = true;
  failure_.status = Status::corrupt_archive;
  if (!container_) return;
  while (container_->source.status() == fastx::ChunkSource::Status::ok &&
         container_->source.read(container_->buffer.get(), container_->room) > 0) {
  }
  failure_.compression = container_->source.compression();
  switch (container_->source.status()) {
    case fastx::ChunkSource::Status::ok: break;
    case fastx::ChunkSource::Status::read_error: failure_.status = Status::read_error; break;
    case fastx::ChunkSource::Status::corrupt_data: failure_.status = Status::corrupt_data; break;
    case fastx::ChunkSource::Status::truncated_data:
      failure_.status = Status::truncated_data;
      break;
  }
}

std::optional<std::string> MemberSplit::next() {
  if (zip_) {
    if (ended_) return std::nullopt;
    if (failure_.member_alone()) failure_ = {};
    std::optional<std::string> name = zip_->next();
    if (name) {
      member_ended_ = false;
      return name;
    }
    if (zip_->status() != Status::ok)
      zip_failed();
    else
      read_to_end();
    return std::nullopt;
  }
  while (!ended_) {
    archive_entry* entry;
    const int r = archive_read_next_header(a_, &entry);
    if (r == ARCHIVE_EOF) {
      read_to_end();
      break;
    }
    // A damaged header (RETRY: libarchive would look for the next one) ends
    // the reading: members past it are not counted, and the run says so.
    if (r < ARCHIVE_WARN || r == ARCHIVE_RETRY) {
      fail();
      break;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    block_left_ = 0;
    block_offset_ = at_ = 0;
    member_ended_ = false;
    return std::string(entry_name(entry));
  }
  return std::nullopt;
}

size_t MemberSplit::read(char* dst, size_t n) {
  if (zip_) {
    if (member_ended_) return 0;
    const size_t got = zip_->read(dst, n);
    if (got == 0) {
      member_ended_ = true;
      if (zip_->status() != Status::ok) zip_failed();
    }
    return got;
  }
  while (!member_ended_) {
    if (at_ < block_offset_) {  // a hole before the block
      const size_t zeros = size_t(std::min<int64_t>(int64_t(n), block_offset_ - at_));
      std::memset(dst, 0, zeros);
      at_ += int64_t(zeros);
      return zeros;
    }
    if (block_left_ > 0) {
      const size_t take = std::min(n, block_left_);
      std::memcpy(dst, block_, take);
      block_ += take;
      block_left_ -= take;
      at_ += int64_t(take);
      block_offset_ = at_;
      return take;
    }
    const void* block;
    size_t size;
    la_int64_t offset;
    const int r = archive_read_data_block(a_, &block, &size, &offset);
    if (r == ARCHIVE_EOF) {
      member_ended_ = true;
    } else if (r < ARCHIVE_WARN) {
      fail();
    } else {
      block_ = static_cast<const char*>(block);
      block_left_ = size;
      block_offset_ = std::max<int64_t>(offset, at_);
    }
  }
  return 0;
}

}  // namespace archives

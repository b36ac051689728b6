// Arbitrary bytes (mostly mutated tar and zip archives, plain or compressed)
// as a file: told apart by their first bytes, then, when they are an archive,
// split into members twice, handing the splitter some bytes at a time and
// then large pieces. Both splits must pass or fail together, fail the same
// members alone, and the members both read whole the same bytes; neither may
// take unbounded memory or time (a member is read at most 64 KiB far, and at
// most 64 members are looked at). A zip is also walked as a stream (as from
// a pipe), twice likewise; a stream that checks whole, its central directory
// repeating every local header, gives every member that its directory gives
// from the file, when that checks whole too and there is one end record,
// with the same bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/detect.h"
#include "archive/members.h"
#include "archive/zip.h"
#include "decompress/chunk_source.h"
#include "input/detect.h"

namespace {

constexpr size_t kMostMember = size_t(64) << 10;
constexpr size_t kMostMembers = 64;

struct Member {
  std::string name, bytes;
  archives::Failure::Status cut;
  bool operator==(const Member&) const = default;
};

struct Split {
  std::vector<Member> members;
  archives::Failure::Status status;
};

using Status = archives::Failure::Status;

// Every member whole, or failed alone.
bool checks(const Split& s) {
  if (s.status != Status::ok) return false;
  for (const Member& m : s.members)
    if (m.cut != Status::ok) return false;
  return true;
}

// The zip walked as it streams, `piece` bytes pulled at a time.
Split stream(const uint8_t* data, size_t size, size_t piece) {
  Split s;
  size_t at = 0;
  archives::ZipMembers zip(
      [&](char* dst, size_t n) -> ssize_t {
        const size_t take = std::min(n, size - at);
        std::copy(data + at, data + at + take, dst);
        at += take;
        return ssize_t(take);
      },
      piece);
  while (std::optional<std::string> name = zip.next()) {
    Member m{*name, {}, Status::ok};
    if (s.members.size() < kMostMembers) {
      char buffer[4096];
      for (size_t n; m.bytes.size() < kMostMember && (n = zip.read(buffer, sizeof buffer)) > 0;)
        m.bytes.append(buffer, n);
      if (m.bytes.size() > kMostMember) m.bytes.resize(kMostMember);
    }
    m.cut = zip.status();
    s.members.push_back(std::move(m));
  }
  s.status = zip.status();
  return s;
}

// Two splits of the same bytes agree: whole or not together, the members
// before a failure named alike, and when whole the same members failed alone
// and the others' bytes the same.
void agree(const Split& small, const Split& large) {
  const bool whole = small.status == Status::ok;
  if (whole != (large.status == Status::ok)) std::abort();
  if (whole && small.members.size() != large.members.size()) std::abort();
  const size_t common = std::min(small.members.size(), large.members.size());
  for (size_t i = 0; i < common; ++i) {
    const Member& a = small.members[i];
    const Member& b = large.members[i];
    if (a.name != b.name) std::abort();
    if (whole && a.cut != b.cut) std::abort();
    if (whole && a.cut != Status::ok && a.cut != Status::corrupt_member &&
        a.cut != Status::encrypted_member)
      std::abort();
    if (a.cut == Status::ok && b.cut == Status::ok && a.bytes != b.bytes) std::abort();
  }
}

Split split(int fd, archives::Kind kind, size_t input_room) {
  Split s;
  archives::MemberOptions options;
  options.input_room = input_room;
  ::lseek(fd, 0, SEEK_SET);
  archives::MemberSplit members(fd, kind, options);
  while (std::optional<std::string> name = members.next()) {
    Member m{*name, {}, archives::Failure::Status::ok};
    if (s.members.size() < kMostMembers) {
      char buffer[4096];
      for (size_t n; m.bytes.size() < kMostMember && (n = members.read(buffer, sizeof buffer)) > 0;)
        m.bytes.append(buffer, n);
      if (m.bytes.size() > kMostMember) m.bytes.resize(kMostMember);
    }
    m.cut = members.failure().status;
    s.members.push_back(std::move(m));
  }
  s.status = members.failure().status;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != ssize_t(size)) std::abort();
  // Told as the programs tell a regular file: its head, its text, its end.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const vandu::input::TextHead text = [fd](char* dst, size_t n) {
    size_t got = 0;
    if (::lseek(fd, 0, SEEK_SET) != 0) return got;
    fastx::ChunkSource source(fd);
    if (source.compressed())
      for (size_t r; got < n && (r = source.read(dst + got, n - got)) > 0;) got += r;
    return got;
  };
  const vandu::input::Ends ends{[bytes](void* dst, size_t n, int64_t at) -> int64_t {
                                  if (at < 0 || uint64_t(at) > bytes.size()) return -1;
                                  const size_t got = std::min(n, bytes.size() - size_t(at));
                                  std::memcpy(dst, bytes.data() + at, got);
                                  return int64_t(got);
                                },
                                int64_t(size)};
  const archives::Kind kind =
      vandu::input::detect(bytes.substr(0, vandu::input::kPeekBytes), text, &ends).container;
  ::lseek(fd, 0, SEEK_SET);
  if (kind != archives::Kind::none) {
    const Split small = split(fd, kind, 16 + size % 497);  // pieces that cut tar blocks
    const Split large = split(fd, kind, size_t(1) << 20);
    // A whole archive splits the same way whatever the room. A damaged one
    // fails both times, but where the damage is found (and so which fault is
    // met first: the container's or the archive's) depends on how far the
    // container was read ahead: the members before it must agree.
    agree(small, large);
    if (kind == archives::Kind::zip) {
      const Split streamed = stream(data, size, 16 + size % 497);
      agree(streamed, stream(data, size, size_t(1) << 20));
      // Both read the same archive when the bytes hold one end record (after
      // a zip's end the file's reader takes the last one, the stream the
      // first). The stream cannot tell links from files by their local
      // headers: it may have members more.
      const std::string_view bytes(reinterpret_cast<const char*>(data), size);
      const size_t end = bytes.find("PK\x05\x06");
      const bool one_end = end != bytes.npos && bytes.find("PK\x05\x06", end + 1) == bytes.npos;
      if (one_end && checks(streamed) && checks(large)) {
        size_t next = 0;
        for (const Member& m : large.members) {
          while (next < streamed.members.size() && streamed.members[next].name != m.name) ++next;
          if (next == streamed.members.size() || streamed.members[next] != m) std::abort();
          ++next;
        }
      }
    }
  }
  ::close(fd);
  return 0;
}

// Arbitrary bytes (mostly mutated tar and zip archives, plain or compressed)
// as a file: told apart by their first bytes, then, when they are an archive,
// split into members twice, handing libarchive some bytes at a time and then
// large pieces. Both splits must pass or fail together, and the members both
// read whole the same bytes; neither may take unbounded memory or time (a
// member is read at most 64 KiB far, and at most 64 members are looked at).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "archive/detect.h"
#include "archive/members.h"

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
  const archives::Kind kind = archives::kind_of_file(fd);
  if (kind != archives::Kind::none) {
    const Split small = split(fd, kind, 16 + size % 497);  // pieces that cut tar blocks
    const Split large = split(fd, kind, size_t(1) << 20);
    // A whole archive splits the same way whatever the room. A damaged one
    // fails both times, but where the damage is found (and so which fault is
    // met first: the container's or the archive's) depends on how far the
    // container was read ahead: the members before it must agree.
    const bool whole = small.status == archives::Failure::Status::ok;
    if (whole != (large.status == archives::Failure::Status::ok)) std::abort();
    if (whole && small.members.size() != large.members.size()) std::abort();
    const size_t common = std::min(small.members.size(), large.members.size());
    for (size_t i = 0; i < common; ++i) {
      const Member& a = small.members[i];
      const Member& b = large.members[i];
      if (a.name != b.name) std::abort();
      const bool both_whole =
          a.cut == archives::Failure::Status::ok && b.cut == archives::Failure::Status::ok;
      if (whole && !both_whole) std::abort();
      if (both_whole && a.bytes != b.bytes) std::abort();
    }
  }
  ::close(fd);
  return 0;
}

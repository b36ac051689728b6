/*
 * Tells alignments, archives and everything else apart by one fixed sequence of tests, which the
 * entries for regular files and for replayed input both end in. Each passes the raw first bytes
 * and, when archives are wanted, a callback for decoded bytes that runs only if the raw ones
 * settle nothing. The size limits are one shared setting, changed without a lock.
 */
#include "gcstat/input_kind.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "gcstat/replayed_input.h"
#include "stream/chunk_source.h"
#include "util/read_loop.h"

namespace gcstat {
namespace {

KindSizes sizes;

}  // namespace

const KindSizes& kind_sizes() { return sizes; }

void set_kind_sizes(const KindSizes& s) {
  sizes = s;
  // Raised before held is compared with it, so held >= head >= kHeadBytes whatever the caller
  // asked for.
  sizes.head = std::max<size_t>(sizes.head, archives::kHeadBytes);
  sizes.held = std::max(sizes.held, sizes.head);
}

InputKind kind_of_input(std::string_view head, const std::function<size_t(char*, size_t)>& text) {
  head = head.substr(0, sizes.head);
  InputKind kind;
  kind.alignments = alignment_format_of(head);
  if (kind.alignments != AlignmentFormat::none || !text) return kind;
  kind.archive =
      archives::kind_of_bytes(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  if (kind.archive != archives::Kind::none) return kind;
  char decoded[archives::kHeadBytes];
  const size_t got = text(decoded, sizeof decoded);
  kind.archive = archives::kind_of_bytes(reinterpret_cast<const uint8_t*>(decoded), got);
  return kind;
}

InputKind kind_of_file_bytes(int fd, int64_t size, bool archives) {
  std::string head(size_t(std::clamp<int64_t>(size, 0, int64_t(sizes.head))), '\0');
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t r = vandu::io::pread_some(fd, head.data() + got, head.size() - got, int64_t(got));
    // A failed read ends the loop as the end of the file does, and the verdict rests on the bytes
    // got so far.
    if (r <= 0) break;
    got += size_t(r);
  }
  head.resize(got);
  if (!archives) return kind_of_input(head, nullptr);
  return kind_of_input(head, [fd, size](char* dst, size_t n) {
    // Decoding starts at byte 0, so the offset is saved to be put back afterwards; a descriptor
    // that cannot seek gives 0, as uncompressed input does.
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    if (offset < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return size_t(0);
    size_t decoded = 0;
    {
      fastx::ChunkSource source(fd, size, size);
      if (source.compressed())
        for (size_t r; decoded < n && (r = source.read(dst + decoded, n - decoded)) > 0;)
          decoded += r;
    }
    ::lseek(fd, offset, SEEK_SET);
    return decoded;
  });
}

InputKind kind_of_replayed(ReplayedInput& in, bool archives) {
  if (!archives) return kind_of_input(in.head(), nullptr);
  return kind_of_input(in.head(), [&in](char* dst, size_t n) { return in.text_head(dst, n); });
}

}  // namespace gcstat

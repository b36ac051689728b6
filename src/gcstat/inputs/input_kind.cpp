#include "gcstat/inputs/input_kind.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "decompress/chunk_source.h"
#include "gcstat/inputs/replayed_input.h"
#include "util/read_loop.h"

namespace gcstat {
namespace {

KindSizes sizes;

// `kind`, made from the first bytes, or a zip after a program (a
// self-extracting zip) where they told nothing: told from its end, which
// read_at gives.
InputKind or_self_extracting(InputKind kind, const archives::ReadAt& read_at, int64_t size) {
  if (kind.alignments == AlignmentFormat::none && kind.archive == archives::Kind::none &&
      archives::self_extracting_zip(read_at, size))
    kind.archive = archives::Kind::zip;
  return kind;
}

}  // namespace

const KindSizes& kind_sizes() { return sizes; }

void set_kind_sizes(const KindSizes& s) {
  sizes = s;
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
    if (r <= 0) break;
    got += size_t(r);
  }
  head.resize(got);
  if (!archives) return kind_of_input(head, nullptr);
  const InputKind kind = kind_of_input(head, [fd, size](char* dst, size_t n) {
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
  return or_self_extracting(
      kind, [fd](void* dst, size_t n, int64_t at) { return vandu::io::pread_some(fd, dst, n, at); },
      size);
}

InputKind kind_of_replayed(ReplayedInput& in, bool archives) {
  if (!archives) return kind_of_input(in.head(), nullptr);
  const InputKind kind =
      kind_of_input(in.head(), [&in](char* dst, size_t n) { return in.text_head(dst, n); });
  if (!in.head_is_whole()) return kind;
  const std::string_view whole = in.head();
  return or_self_extracting(
      kind,
      [whole](void* dst, size_t n, int64_t at) -> int64_t {
        if (at < 0 || uint64_t(at) > whole.size()) return -1;
        const size_t got = std::min(n, whole.size() - size_t(at));
        std::memcpy(dst, whole.data() + at, got);
        return int64_t(got);
      },
      int64_t(whole.size()));
}

}  // namespace gcstat

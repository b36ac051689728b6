// vandu_gcstat's reading of the detection table: alignments, an archive, or
// else sequence text, from a regular file's bytes or an input read once.
#include "gcstat/inputs/input_kind.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "gcstat/inputs/replayed_input.h"
#include "input/detect.h"

namespace gcstat {
namespace {

KindSizes sizes;

// The table's verdict as vandu_gcstat reads it: alignments first; archives
// only where they are looked for.
InputKind of(const vandu::input::Kind& kind, bool archives) {
  using vandu::input::Content;
  InputKind told;
  switch (kind.content) {
    case Content::sam: told.alignments = AlignmentFormat::sam; break;
    case Content::bam: told.alignments = AlignmentFormat::bam; break;
    case Content::cram: told.alignments = AlignmentFormat::cram; break;
    default: break;
  }
  if (archives && told.alignments == AlignmentFormat::none) told.archive = kind.container;
  return told;
}

}  // namespace

const KindSizes& kind_sizes() { return sizes; }

void set_kind_sizes(const KindSizes& s) {
  sizes = s;
  sizes.head = std::max<size_t>(sizes.head, archives::kHeadBytes);
  sizes.held = std::max(sizes.held, sizes.head);
}

InputKind kind_of_input(std::string_view head, const std::function<size_t(char*, size_t)>& text) {
  return of(vandu::input::detect(head.substr(0, sizes.head), text), bool(text));
}

InputKind kind_of_file_bytes(int fd, int64_t size, bool archives) {
  return of(vandu::input::detect_file(fd, size, sizes.head, archives), archives);
}

InputKind kind_of_replayed(ReplayedInput& in, bool archives) {
  if (!archives) return of(vandu::input::detect(in.head().substr(0, sizes.head)), false);
  InputKind kind =
      kind_of_input(in.head(), [&in](char* dst, size_t n) { return in.text_head(dst, n); });
  // Held whole (after its text was looked at): a zip after a program is told
  // from its end.
  if (kind.alignments != AlignmentFormat::none || kind.archive != archives::Kind::none ||
      !in.head_is_whole())
    return kind;
  const std::string_view whole = in.head();
  if (archives::self_extracting_zip(
          [whole](void* dst, size_t n, int64_t at) -> int64_t {
            if (at < 0 || uint64_t(at) > whole.size()) return -1;
            const size_t got = std::min(n, whole.size() - size_t(at));
            std::memcpy(dst, whole.data() + at, got);
            return int64_t(got);
          },
          int64_t(whole.size())))
    kind.archive = archives::Kind::zip;
  return kind;
}

}  // namespace gcstat

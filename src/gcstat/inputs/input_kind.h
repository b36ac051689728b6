// What an input is (alignments, an archive, or else sequence text), told the
// same way however its bytes arrive: from a regular file, from an input read
// once whose first bytes are held (a pipe, a FIFO, standard input), or as an
// archive's member. One verdict is made from two things only: the input's
// first bytes, and the first bytes of its text when it is compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "alignments/alignments.h"
#include "archive/detect.h"

namespace gcstat {

class ReplayedInput;

struct InputKind {
  AlignmentFormat alignments = AlignmentFormat::none;
  archives::Kind archive = archives::Kind::none;
};

// Bytes of the input's beginning the verdict is made from (htslib looks at
// far fewer; a tar header block takes 512), and bytes an input read once
// holds at first (no fewer). Tests and fuzz targets make them small.
struct KindSizes {
  size_t head = size_t(64) << 10;
  size_t held = size_t(1) << 20;
};
const KindSizes& kind_sizes();
void set_kind_sizes(const KindSizes& sizes);

// The verdict on an input whose first bytes are `head` (its first
// kind_sizes().head bytes, or all of it when shorter): SAM, BAM or CRAM as htslib tells them,
// else a tar or zip by its first bytes as they are, else a tar by the first
// bytes of its text, which `text` writes (up to n of them; 0 when the input
// is not compressed). With no `text`, archives are not looked for (an
// archive's member, which is read as alignments or as text).
InputKind kind_of_input(std::string_view head, const std::function<size_t(char*, size_t)>& text);

// The verdict on the first `size` bytes of the regular file (or file in
// memory) open on fd; its offset is left where it was.
InputKind kind_of_file_bytes(int fd, int64_t size, bool archives = true);

// The verdict on an input read once; what it reads to make it is held, and
// replayed by in.fd().
InputKind kind_of_replayed(ReplayedInput& in, bool archives = true);

}  // namespace gcstat

// Layout walk: the line-state machine that counts record markers, and the
// first-byte check with the messages of each entry point.
#include <algorithm>
#include <cstdio>

#include "fast.h"
#include "kernels/kernels.h"
#include "reader/messages.h"

namespace fastx {


// The walk changes state only at newlines, so it is driven by them: a kernel
// turns 64-byte blocks into bit masks (newlines, markers, and newlines that a
// marker or '+' follows), and the state machine steps once per newline that can
// change it, counting the markers of header lines by popcount. In sequence and
// quality lines only newlines followed by a marker or '+' can. Short lines
// (FASTQ) are walked this way; a batch that ends inside a sequence or quality
// line hands over to the line-start kernel, which crosses long FASTA sequences
// at memory speed. The bytes after the last whole block go through the same
// machine byte by byte.
LayoutWalk walk_layout(const char* text, int64_t text_size) {
  const auto& k = vandu::kernels::active();
  const size_t size = size_t(text_size);
  LayoutWalk walk;
  enum { header, sequence, plus, quality } state = header;

  // One newline at position q; false when it ends the walk.
  auto newline_at = [&](size_t q) {
    if (q == size - 1) {
      if (state == header) walk.fault = LayoutFault::header_end;
      if (state == plus) walk.fault = LayoutFault::plus_end;
      return false;
    }
    const char next = text[q + 1];
    switch (state) {
      case header: state = sequence; break;
      case plus: state = quality; break;
      case sequence: state = is_marker(next) ? header : next == '+' ? plus : sequence; break;
      case quality: state = is_marker(next) ? header : quality; break;
    }
    return true;
  };

  constexpr size_t kBatch = 64;  // blocks of 64 bytes per kernel call
  uint64_t newlines[kBatch], markers[kBatch], starts[kBatch];
  size_t b = 0;
  while (b + 64 <= size) {
    const size_t blocks = std::min(kBatch, (size - b) / 64);
    k.line_masks(text + b, blocks, newlines, markers, starts);
    for (size_t i = 0; i < blocks; ++i) {
      unsigned from = 0;  // first bit of the current line within the block
      for (;;) {
        const uint64_t candidates = state == sequence || state == quality ? starts[i] : newlines[i];
        const uint64_t ahead = from < 64 ? candidates & (~uint64_t(0) << from) : 0;
        if (!ahead) break;
        const unsigned q = unsigned(__builtin_ctzll(ahead));
        if (state == header)
          walk.count += __builtin_popcountll(markers[i] & ((uint64_t(1) << q) - 1) & (~uint64_t(0) << from));
        if (!newline_at(b + 64 * i + q)) return walk;
        from = q + 1;
      }
      if (state == header && from < 64) walk.count += __builtin_popcountll(markers[i] >> from);
    }
    b += 64 * blocks;
    // Inside a long sequence or quality line, skip to the next newline that can
    // change the state with the line-start kernel instead of building masks.
    if ((state == sequence || state == quality) && b < size) {
      const size_t q = k.find_line_start(text, b, size, state == sequence);
      if (q == size) return walk;
      newline_at(q);  // never the last byte: a marker or '+' follows it
      b = q + 1;
    }
  }
  for (size_t p = b; p < size; ++p) {
    const char c = text[p];
    if (c == '\n') {
      if (!newline_at(p)) return walk;
    } else if (state == header && is_marker(c)) {
      ++walk.count;
    }
  }
  return walk;
}

Layout check_layout(const char* text, int64_t size, const char* path, Entry entry,
                    const LayoutWalk* known) {
  const EntryMessages& msg = messages_of(entry);
  Layout layout;
  const char first = text[0];
  layout.fasta = first == '>';
  if (!is_marker(first)) {
    if (entry == Entry::extract)
      std::fprintf(stderr, kExtractBadFirstByte, path, first);
    else
      std::puts(kDecodeBadFirstByte);
  }
  if (size > 0) {
    layout.walk = known ? *known : walk_layout(text, size);
    layout.count = layout.walk.count;
    if (layout.walk.fault == LayoutFault::header_end) std::puts(msg.header_end);
    if (layout.walk.fault == LayoutFault::plus_end) std::puts(msg.plus_end);
  }
  if (layout.count == 0) std::puts(msg.no_segments);
  return layout;
}

}  // namespace fastx

// Layout walk: the line-state machine that counts record markers, and the
// first-byte check with the messages of each entry point.
#include <algorithm>
#include <cstdio>

#include "kernels/kernels.h"
#include "reader/layout_walker.h"
#include "reader/messages.h"
#include "reader/stages.h"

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
namespace {

// Bit count without the popcnt instruction, which the x86-64 baseline lacks
// (the builtin would call a library function per block).
inline int popcount64(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return int((x * 0x0101010101010101ULL) >> 56);
}

}  // namespace

// One newline at position q; false when it ends the walk.
bool LayoutWalker::newline_at(const char* text, size_t q, size_t to, bool at_end) {
  if (at_end && q == to - 1) {
    if (state == header) walk.fault = LayoutFault::header_end;
    if (state == plus) walk.fault = LayoutFault::plus_end;
    ended = true;
    return false;
  }
  const char next = text[q + 1];
  if ((state == header || state == plus) && is_marker(next)) ++walk.uncounted_starts;
  switch (state) {
    case header: state = sequence; break;
    case plus: state = quality; break;
    case sequence: state = is_marker(next) ? header : next == '+' ? plus : sequence; break;
    case quality: state = is_marker(next) ? header : quality; break;
  }
  return true;
}

void LayoutWalker::run(const char* text, size_t from, size_t to, bool at_end) {
  if (ended) return;
  const auto& k = vandu::kernels::active();
  constexpr size_t kBatch = 64;  // blocks of 64 bytes per kernel call
  uint64_t newlines[kBatch], markers[kBatch], starts[kBatch];
  size_t b = from;
  while (b + 64 <= to) {
    const size_t blocks = std::min(kBatch, (to - b) / 64);
    k.line_masks(text + b, blocks, newlines, markers, starts);
    for (size_t i = 0; i < blocks; ++i) {
      unsigned first = 0;  // first bit of the current line within the block
      for (;;) {
        const uint64_t candidates = state == sequence || state == quality ? starts[i] : newlines[i];
        const uint64_t ahead = first < 64 ? candidates & (~uint64_t(0) << first) : 0;
        if (!ahead) break;
        const unsigned q = unsigned(__builtin_ctzll(ahead));
        if (state == header)
          walk.count += popcount64(markers[i] & ((uint64_t(1) << q) - 1) & (~uint64_t(0) << first));
        if (!newline_at(text, b + 64 * i + q, to, at_end)) return;
        first = q + 1;
      }
      if (state == header && first < 64) walk.count += popcount64(markers[i] >> first);
    }
    b += 64 * blocks;
    // Inside a long sequence or quality line, skip to the next newline that can
    // change the state with the line-start kernel instead of building masks.
    if ((state == sequence || state == quality) && b < to) {
      const size_t q = k.find_line_start(text, b, to, state == sequence);
      if (q == to) return;
      if (!newline_at(text, q, to, at_end)) return;  // a marker or '+' follows: not the last byte
      b = q + 1;
    }
  }
  for (size_t p = b; p < to; ++p) {
    const char c = text[p];
    if (c == '\n') {
      if (!newline_at(text, p, to, at_end)) return;
    } else if (state == header && is_marker(c)) {
      ++walk.count;
    }
  }
}

void LayoutWalker::run(const char* text, size_t from, size_t to, bool at_end, const WalkSkip* skips,
                       size_t count) {
  size_t p = from;
  for (size_t i = 0; i < count && !ended; ++i) {
    const WalkSkip& s = skips[i];
    if (s.from < p || s.to > to) continue;
    run(text, p, s.from, false);
    p = s.from;
    if (s.record ? state == header : state == sequence || state == quality) {
      walk.count += s.markers;
      p = s.to;
    }
  }
  run(text, p, to, at_end);
}

LayoutWalk walk_layout(const char* text, int64_t size) {
  LayoutWalker walker;
  walker.run(text, 0, size_t(size), true);
  return walker.walk;
}

void report_load(Entry entry, int64_t size, bool short_read, const char* path) {
  const EntryMessages& msg = messages_of(entry);
  if (size == 0) std::puts(msg.no_data);
  if (!short_read) return;
  if (msg.path_before_too_small) std::puts(path);
  std::puts(msg.too_small);
}

void report_both_checks(int64_t size, bool short_read, char first, const char* path,
                        const LayoutWalk& walk) {
  report_load(Entry::extract, size, short_read, path);
  report_walk(Entry::extract, size, walk);
  report_load(Entry::decode, size, short_read, path);
  report_first_byte(Entry::decode, first, path);
  report_walk(Entry::decode, size, walk);
}

void report_first_byte(Entry entry, char first, const char* path) {
  if (is_marker(first)) return;
  if (entry == Entry::extract)
    std::fprintf(stderr, kExtractBadFirstByte, path, first);
  else
    std::puts(kDecodeBadFirstByte);
}

void report_walk(Entry entry, int64_t size, const LayoutWalk& walk) {
  const EntryMessages& msg = messages_of(entry);
  if (size > 0 && walk.fault == LayoutFault::header_end) std::puts(msg.header_end);
  if (size > 0 && walk.fault == LayoutFault::plus_end) std::puts(msg.plus_end);
  if (walk.count == 0) std::puts(msg.no_segments);
}

Layout check_layout(const char* text, int64_t size, const char* path, Entry entry,
                    const LayoutWalk* known) {
  Layout layout;
  layout.fasta = text[0] == '>';
  report_first_byte(entry, text[0], path);
  if (size > 0) layout.walk = known ? *known : walk_layout(text, size);
  layout.count = layout.walk.count;
  report_walk(entry, size, layout.walk);
  return layout;
}

}  // namespace fastx

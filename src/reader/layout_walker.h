// The layout walk as a machine that can stop at any byte and resume: the
// whole-file reader runs it once over the text, the streaming run once per
// chunk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/stages.h"

namespace fastx {

// A stretch of text whose walk is known without looking at it again (the
// streaming decoder finds these as it passes): text[from .. to).
struct WalkSkip {
  size_t from = 0;
  size_t to = 0;
  // record: an ordinary FASTQ record from the '@' that begins its header line
  // to the '@' that begins the next line after its quality line; walked from
  // header state it adds the `markers` of its header line and ends in header
  // state. Otherwise no newline in it is followed by '@', '>' or '+', so a walk
  // in sequence or quality state passes it unchanged.
  bool record = false;
  int64_t markers = 0;
};

struct LayoutWalker {
  enum State { header, sequence, plus, quality };
  State state = header;
  LayoutWalk walk;     // count so far, and the fault that ended the walk
  bool ended = false;  // a newline that is the last byte of the text was met

  // Walks text[from .. to). text[to] must be readable; at_end says that the
  // text ends at `to` (its newline at to - 1 is the last byte), and then
  // text[to] must be zero.
  void run(const char* text, size_t from, size_t to, bool at_end);
  // run(), taking each skip (in text order, within [from, to)) whole where the
  // walk meets it in the state it was found for, and walking it otherwise.
  void run(const char* text, size_t from, size_t to, bool at_end, const WalkSkip* skips,
           size_t count);

 private:
  bool newline_at(const char* text, size_t q, size_t to, bool at_end);
};

// What the layout check prints for each entry point, in this order: the
// load's message (no data for an empty text; "file is too small" after a
// short read, decodeFastq naming the path first), [1] or [5] for a first byte
// that is no marker, then the walk's fault and the no-records message.
void report_load(Entry entry, int64_t size, bool short_read, const char* path);
void report_first_byte(Entry entry, char first, const char* path);
void report_walk(Entry entry, int64_t size, const LayoutWalk& walk);

// The standard output of both checks over a text known whole, in that order
// (extractFastq's [1], for standard error, is left to the caller, which prints
// it as soon as the first byte is known).
void report_both_checks(int64_t size, bool short_read, char first, const char* path,
                        const LayoutWalk& walk);

}  // namespace fastx

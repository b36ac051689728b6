// The stages the reader's entry points are made of (load, walk, check, decode,
// and the stream loader of the whole-file engine), for the engines, the tests
// and the benchmarks; not installed. Memory these stages hand out lives until
// the process ends, except where a release function is named.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "decompress/status.h"
#include "fast.h"

namespace fastx {

// Complement tables: A<->T and C<->G in one case only; every other byte maps
// to itself.
constexpr std::array<unsigned char, 256> complement_table(const char* from, const char* to) {
  std::array<unsigned char, 256> map{};
  for (int i = 0; i < 256; ++i) map[size_t(i)] = static_cast<unsigned char>(i);
  for (int i = 0; i < 4; ++i)
    map[static_cast<unsigned char>(from[i])] = static_cast<unsigned char>(to[i]);
  return map;
}
inline constexpr auto kComplementUpper = complement_table("ACGT", "TGCA");
inline constexpr auto kComplementLower = complement_table("acgt", "tgca");

// Which entry point a stage speaks for: the two print different messages.
enum class Entry { extract, decode };

// Load stage. Reads the regular file at `path` into buffer[0 .. size) and zeroes
// buffer[size .. buffer_length), so that buffer[size] is the zero byte that ends
// the text. Files that are not regular, missing files and empty files give
// size 0. A file larger than buffer_length - 1 bytes is loaded up to that many
// bytes. Prints the load messages of `entry`.
struct LoadResult {
  int64_t size = 0;         // bytes of text in the buffer
  bool found = false;       // false: the file could not be opened (nothing else was printed)
  bool short_read = false;  // the file gave fewer bytes than its size (the message was printed)
};
// With `progress`, the bytes loaded so far are stored there as the load goes
// on (with release order), for a walk that follows the load on another thread.
LoadResult load_text(const char* path, char* buffer, int64_t buffer_length, Entry entry,
                     std::atomic<int64_t>* progress = nullptr);

// Layout walk over text[0 .. size) (text[size] must be readable and zero).
enum class LayoutFault { none, header_end, plus_end };
struct LayoutWalk {
  int64_t count = 0;
  LayoutFault fault = LayoutFault::none;
  // Record markers that begin a line the count passes over: the line after a
  // header line or after a plus line. count + uncounted_starts bounds the
  // records that decoding can find (a walk that skips nothing).
  int64_t uncounted_starts = 0;
};
LayoutWalk walk_layout(const char* text, int64_t size);

// First-byte check, walk and their messages for `entry`; the mode is FASTA when
// the first byte is '>'. With `known`, the walk of this very text done before
// is used instead of walking again.
struct Layout {
  int64_t count = 0;
  bool fasta = false;
  LayoutWalk walk;
};
Layout check_layout(const char* text, int64_t size, const char* path, Entry entry,
                    const LayoutWalk* known = nullptr);

// The records a GC run makes room for: the layout count, and in FASTA text
// also the record starts the count leaves out (a header line after a header
// line), so that every record is decoded and none pushes a later one out.
inline int64_t gc_record_slots(const Layout& counted) {
  return counted.count + (counted.fasta ? counted.walk.uncounted_starts : 0);
}

// load_text for extractFastq, with the layout walk done alongside on a second
// thread when `threads` is 2 or more (else after the load): the walk of the
// loaded text is stored in *walk, for check_layout's `known`.
LoadResult load_and_walk(const char* path, char* buffer, int64_t buffer_length, int threads,
                         LayoutWalk* walk);

// Decode stage: decodes text[0 .. size) in place into at most `capacity` records.
// `buffer_length` bounds every pointer handed out: a record whose quality values
// would run past it gets null quals.
// With fold_and_count, every accepted record's bases are also folded to upper
// case and their G/C and A/T bytes counted, while they are in cache.
struct Decoded {
  int64_t records = 0;
  int64_t bases = 0;
  bool too_long = false;  // a record of 2^31 bases or more stopped decoding
  int64_t gc = 0;         // with fold_and_count: the records' G/C bases
  int64_t at = 0;         // and their A/T bases
};
Decoded decode_text(char* buffer, int64_t size, int64_t buffer_length, bool fasta, int64_t capacity,
                    SeqRecord* records, bool fold_and_count = false);

// extractFastq without the 32-bit cap on the count.
int64_t extract_count(const char* path, char* buffer, int64_t buffer_length);

// decodeFastq with the full result of the decode stage.
Decoded decode_file(const char* path, char* buffer, int64_t buffer_length, SeqRecord* records,
                    int64_t record_slots);

// Text read from a stream to its end (a pipe, standard input, or a compressed
// file), decompressed when its first bytes are the magic of gzip (a single
// member, concatenated members and BGZF alike), zstd, xz or bzip2.
struct StreamText {
  using Status = DecodeStatus;  // of reading and decompressing the input
  Status status = Status::ok;
  bool out_of_memory = false;  // the text outgrew the memory there is (status ok)
  fastx::Compression compression = fastx::Compression::none;
  char* text = nullptr;  // text[size] is zero; a mapping of `capacity` bytes, kept until exit
  int64_t size = 0;
  int64_t capacity = 0;
};
// Reads fd to its end. size_hint (a regular file's size, or 0) sizes the first
// buffer; it grows as needed without copying.
StreamText load_stream(int fd, int64_t size_hint);

// The layout check of extractFastq over text already loaded (its no-data
// message included): what extractFastq finds in a file holding this text.
Layout count_loaded(const char* text, int64_t size, const char* path);

// decodeFastq over text already loaded (its no-data and layout messages
// included), filling at most record_slots records. `known` is the walk that
// count_loaded did over the same text, so the text is not walked twice.
// With every_fasta_record (the GC run), FASTA text is decoded into as many
// records as it holds, up to record_slots, instead of stopping at the layout
// count, which leaves out a header line that follows a header line.
Decoded decode_loaded(char* text, int64_t size, int64_t buffer_length, SeqRecord* records,
                      int64_t record_slots, const char* path, const LayoutWalk* known = nullptr,
                      bool fold_and_count = false, bool every_fasta_record = false);

// Zero-filled memory for a large buffer, advised to use huge pages, so that
// first touches do not pay one fault per 4 KiB page. Null when it cannot be had.
// Kept until exit by the tool; free_zeroed gives it back (same count and size).
void* alloc_zeroed(int64_t count, int64_t size);
void free_zeroed(void* p, int64_t count, int64_t size);

// Gives back the mapping of a loaded stream text.
void release_stream_text(StreamText& text);

}  // namespace fastx

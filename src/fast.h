// The sequence reader: whole-file loading of FASTA/FASTQ text, the line-layout
// check that counts records, in-place decoding into SeqRecords, and case
// folding; the record operations; and GC counts record by record over the
// streaming reader. The stages the entry points are made of are internal
// (reader/stages.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// One decoded record. Its text fields point into the caller's text buffer; a
// record owns no memory of its own.
struct SeqRecord {
  char* name;        // header word after the marker, zero-terminated, may be empty
  char* comment;     // rest of the header line, zero-terminated; null when the name ended the line
  int64_t aux_word;  // left alone by decoding
  char* aux_text;    // left alone by decoding
  int32_t length;    // number of bases
  char* bases;       // `length` bases, line breaks removed, not terminated
  int8_t* quals;     // one quality value per base, or null (FASTA mode, no quality line)
  int32_t is_fasta;  // 1: decoded in FASTA mode; 0: FASTQ mode
};

// Loads the file at `path` into `buffer` (at least file size + 1 bytes; only the
// first `buffer_length` bytes are ever written), checks its line layout and
// returns the number of record markers counted in header lines (0 when none).
// Prints the layout messages; never stops the process. A count above
// 2147483647 is returned as 2147483647.
int extractFastq(const char* path, char* buffer, int64_t buffer_length);

// Loads the file into `buffer` again, repeats the layout check, and decodes the
// text in place into `records`. Stores the number of records decoded in
// `*n_records` and the sum of their lengths in `*base_total`, and returns
// `records`. At most min(layout count, record_slots) slots are filled; pass the
// size of the array as `record_slots` when the file may have changed since
// extractFastq sized it. A record of 2^31 bases or more stops decoding with a
// message; the result then holds the records before it.
SeqRecord* decodeFastq(const char* path, int* n_records, int64_t* base_total, char* buffer,
                       int64_t buffer_length, SeqRecord* records, int64_t record_slots = INT64_MAX);

// Fold the bases of the first `count` records to upper / lower case in place
// (C locale: only a-z / A-Z change). Names, comments and qualities stay.
void fastaUC(SeqRecord* records, int count);
void fastaLC(SeqRecord* records, int count);

// ------------------------------------------------------------ record operations

// Number of bases whose quality value (signed 8-bit) is >= threshold. A record
// with non-zero is_fasta counts every base (its `length`); a record with
// is_fasta 0 and no quality values (null quals) counts none.
int countQthresh(const SeqRecord* record, int threshold);

// src->name must point to a zero-terminated name (as decoding leaves it), and
// src->aux_text be null or zero-terminated. Copies every field of `src` but
// `comment` into `dst`, with all of the copy's
// data in one new malloc block owned by the caller (free dst->bases to release
// it): bases at the start, then `length` quality values when src->is_fasta is 0
// (zero-filled when src->quals is null), the name at offset n (n = `length`
// times the number of those areas), aux_text behind the name's terminator. The
// block is n + 10 * strlen(name) + 40 bytes. Returns 0, or 1 with dst->bases
// null and dst->length 0 when src has no bases or length <= 0, when the block
// size overflows, when aux_text does not fit the block (more than
// 9 * strlen(name) + 38 characters), when src and dst are the same record, or
// when the allocation fails ("ERROR reverseCompliment: malloc" on stdout).
int duplicateRead(const SeqRecord* src, SeqRecord* dst);

// The same preconditions as duplicateRead. Like duplicateRead, but the bases
// are reverse-complemented (A<->T, C<->G in
// upper case only; every other byte is kept) and the quality values reversed;
// the quality area exists when src->quals is set. Leaves dst->aux_text and
// dst->comment alone. Returns 0, or 1 with dst->length 0; dst->bases is null
// after an allocation failure and kept after the other failures (no bases,
// length <= 0, overflowing size, src == dst).
int reverseCompliment(const SeqRecord* src, SeqRecord* dst);

namespace fastx {

// -------------------------------------------- GC counts, record by record

// The G/C and A/T counts of a file as the streaming reader decodes it, for
// programs that want more than the one report line: per record, per window of
// a record's bases, and per file. The records, bases and counts are exactly
// those behind vandu_gccount's report on the same input (the same records are
// kept, the same bytes count after folding to upper case), except that lengths,
// window positions and the file's bases leave out the CR of each CR LF line
// end (vandu_gccount counts it as a byte of the bases; it is never G/C or A/T,
// so the counts agree). A CR not followed by LF is a base. Memory is bounded
// by the streaming engine's blocks and by the records whose fate the layout
// count still leaves open; no message of the reader is printed.

struct GcRecord {
  // The header word (up to a blank, tab or line end, a CR LF's CR left out);
  // valid during the call.
  std::string_view name;
  int64_t length = 0;  // bases (a CR right before a line's LF is part of the line end)
  int64_t gc = 0;      // bases G, C, g, c
  int64_t at = 0;      // bases A, T, a, t
};

// A window [start, end) of a record's bases, 0-based (positions count bases
// as GcRecord::length does).
struct GcWindow {
  int64_t start = 0;
  int64_t end = 0;
  int64_t gc = 0;
  int64_t at = 0;
};

struct GcScanOptions {
  // > 0: windows of `window` bases starting at 0, step, 2 * step, ... below
  // the record's length, the last one cut at the record's end.
  int64_t window = 0;
  int64_t step = 0;  // 0: the window size
  int threads = 0;   // 0: the processors this process may run on
  // Called for each kept record, in text order, once its fate is known.
  std::function<void(const GcRecord&)> on_record;
  // Called for each window of each kept record, in text order; a record's
  // windows come before its on_record call. Windows without A, C, G or T are
  // given too.
  std::function<void(std::string_view name, const GcWindow&)> on_window;
  // false: on_record gets records without their names (empty), which spares
  // the decoder looking for where each name ends.
  bool names = true;
  // false (and no windows): on_record gets records with length 0, which
  // spares the decoder handing on their bases line by line.
  bool lengths = true;
  // true: text that does not begin with '>' is read as FASTQ is written
  // (fastq_records.h): a header line beginning with '@', sequence lines up to
  // a line beginning with '+', then quality lines until they hold as many
  // characters as the sequence has bases; blank lines between records. Every
  // such record is kept, wrapped ones whole, and a record that breaks the
  // form ends the scan with status malformed and a `fault`. false: the
  // records are those vandu_gccount keeps. FASTA text is read alike either way.
  bool strict_fastq = false;
  // true: the windows of an alignment's read on the reverse strand (flag
  // 0x10) are of the read as it was sequenced, the stored bases from the last
  // to the first (their reverse complement has the same G/C and A/T), so that
  // window [0, step) holds the read's own first bases. Its record, and the
  // windows of every other read, are as stored; FASTA and FASTQ text is read
  // alike either way.
  bool reverse_strand_as_read = false;
};

// How an input is compressed, told from its first bytes.
enum class Compression { none, gzip, zstd, xz, bzip2, lzma };
// "gzip", "zstd", "xz", "bzip2", "lzma" (the xz tools' legacy .lzma) ("plain"
// for none), as messages name them.
const char* compression_name(Compression c);

struct GcFile {
  // corrupt_data, truncated_data: the compressed input (`compression`) is
  // damaged or cut short. malformed: FASTQ read with strict_fastq broke the
  // form (`fault` says where and how).
  enum class Status {
    ok,
    cannot_open,
    read_error,
    corrupt_data,
    truncated_data,
    no_memory,
    malformed
  };
  Status status = Status::ok;  // anything but ok: the counts stop where the input failed
  Compression compression = Compression::none;
  bool empty = true;          // the input held no text
  bool fasta = false;         // decoded in FASTA mode (the first byte is '>')
  bool marker_first = false;  // the text begins with a record marker, '>' or '@'
  int64_t records = 0;        // kept records
  int64_t bases = 0;          // their bases as vandu_gccount counts them (a CR before LF too)
  int64_t gc = 0;
  int64_t at = 0;
  // The reader would have printed a layout message for this text: a first
  // byte that is no marker, a header or '+' line that ends the text, no record
  // counted, a skipped FASTQ record, no data, a short read.
  bool layout_messages = false;
  // With status malformed: "line N: REASON", N counting the text's lines from 1.
  std::string fault;
};

// Reads the file at `path` ("-": standard input): plain text, or text
// compressed with gzip (one member or several, BGZF), zstd, xz, the xz tools'
// legacy .lzma or bzip2.
// Directories, devices and files that cannot be opened give cannot_open.
GcFile scan_gc(const char* path, const GcScanOptions& options = {});
// The same over an open descriptor, read to its end (or, with limit >= 0, at
// most `limit` bytes, as for a regular file of that measured size).
GcFile scan_gc_fd(int fd, int64_t limit, const GcScanOptions& options = {});

// Records that come from elsewhere than FASTA/FASTQ text (the reads of an
// alignment file), counted as scan_gc counts a decoded record: the record's
// windows, then the record, handed to the options' callbacks, and the file's
// totals kept.
class GcRecordFeed {
 public:
  explicit GcRecordFeed(const GcScanOptions& options);
  ~GcRecordFeed();
  GcRecordFeed(const GcRecordFeed&) = delete;
  GcRecordFeed& operator=(const GcRecordFeed&) = delete;
  // One record: its name and its bases (any bytes; G/C and A/T of either
  // case count).
  void add(std::string_view name, std::string_view bases);
  // One record already counted (no windows are asked for).
  void add_counted(std::string_view name, int64_t length, int64_t gc, int64_t at);
  // The totals so far: records, bases, gc, at; empty until the first record.
  const GcFile& file() const { return file_; }

 private:
  struct Windows;
  const GcScanOptions& options_;
  std::unique_ptr<Windows> windows_;
  GcFile file_;
};

// The processors this process may run on: its affinity mask, capped by the
// cgroup's cpu.max quota (what the scans use when options.threads is 0).
int processors_available();

}  // namespace fastx

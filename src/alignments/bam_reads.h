// BAM reads counted from the BAM text itself: the BGZF stream is inflated by
// the streaming reader's block pipeline (every processor), and the records
// are walked here, in pieces of any size. Each primary or unmapped read is a
// record named by its read name, its bases the stored sequence; secondary and
// supplementary alignments are left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fast.h"

namespace gcstat {

// Flags of the alignments that are not reads of their own.
constexpr uint16_t kSecondary = 0x100, kSupplementary = 0x800;
// The flag of a read on the reverse strand: its sequence is stored reverse
// complemented.
constexpr uint16_t kReverse = 0x10;

// Hands one read to `feed`: `length` bases packed two a byte in BAM's 4-bit
// codes, counted as they are, or (with `bases`, for windows) decoded to
// letters there first, from the last base to the first when `reversed`.
void feed_read(fastx::GcRecordFeed& feed, std::string_view name, const uint8_t* seq, int32_t length,
               std::string* bases, bool reversed = false);

// The header and the records of BAM text (as inflated), given in pieces that
// may cut anything anywhere. Records go to `feed` as they complete: counted
// two bases a byte, or decoded to letters when `windows` need the bases
// (those of reverse-strand reads reversed with `reverse_as_read`).
class BamWalk {
 public:
  enum class Status { ok, corrupt, truncated };

  BamWalk(fastx::GcRecordFeed& feed, bool windows, bool reverse_as_read = false)
      : feed_(feed), windows_(windows), reverse_as_read_(windows && reverse_as_read) {}

  // The next n bytes of the text; false once the text has proved not to be
  // BAM (nothing more is taken then).
  [[nodiscard]] bool take(const uint8_t* p, size_t n);
  // The text ended here: ok when it ended after a whole record (or header),
  // truncated inside one, corrupt when take() refused it.
  [[nodiscard]] Status finish() const;

 private:
  // What the bytes being gathered are.
  enum class Part { magic, ref_count, ref_name_length, record_length, record };
  bool on_part(const uint8_t* p);
  bool on_record(const uint8_t* p, size_t size);

  fastx::GcRecordFeed& feed_;
  bool windows_;
  bool reverse_as_read_;
  Part part_ = Part::magic;
  size_t want_ = 8;   // bytes the part needs: "BAM\1" and the header text's length
  size_t skip_ = 0;   // bytes to pass over before the part (header text, reference names)
  int64_t refs_ = 0;  // references still to pass over
  std::vector<uint8_t> gathered_;  // a part cut across pieces
  std::string bases_;              // a record's bases, for windows
  bool corrupt_ = false;
};

// The reads of the BAM file open on fd (limit: its size, or -1 for a pipe),
// handed to the options' callbacks as scan_gc hands records. A failure of the
// records themselves ("corrupt BAM data", "truncated BAM data") is put in
// `failure`; the BGZF stream's own failures are the file's status.
fastx::GcFile scan_bam_fd(int fd, int64_t limit, const fastx::GcScanOptions& options,
                          std::string& failure);

}  // namespace gcstat

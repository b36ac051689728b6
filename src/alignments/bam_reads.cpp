// The BAM record walk: the header passed over, each read's flag, name and
// packed sequence read in place (or from a copy when a piece cut it).
#include "alignments/bam_reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "gcstat/messages.h"
#include "stream/gc_scan.h"

namespace gcstat {
namespace {

int32_t le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The 4-bit base codes of BAM, in code order.
constexpr char kCodes[] = "=ACMGRSVTWYHKDBN";

// Per byte of two bases: G/C in the low half, A/T in the high half (a read
// holds fewer than 2^31 bases, so neither half overflows), and the letters,
// in order and swapped (for a read written from its last base).
struct PackedBases {
  uint64_t counts[256];
  char letters[256][2];
  char swapped[256][2];
};

const PackedBases& packed_bases() {
  static const PackedBases table = [] {
    PackedBases t{};
    for (int byte = 0; byte < 256; ++byte) {
      const char hi = kCodes[byte >> 4], lo = kCodes[byte & 0xf];
      for (const char base : {hi, lo})
        t.counts[byte] +=
            uint64_t(base == 'G' || base == 'C') + (uint64_t(base == 'A' || base == 'T') << 32);
      t.letters[byte][0] = t.swapped[byte][1] = hi;
      t.letters[byte][1] = t.swapped[byte][0] = lo;
    }
    return t;
  }();
  return table;
}

constexpr size_t kRecordFixed = 32;  // the fields before the read name

}  // namespace

bool BamWalk::take(const uint8_t* p, size_t n) {
  if (corrupt_) return false;
  while (n > 0) {
    if (skip_ > 0) {
      const size_t k = std::min(skip_, n);
      skip_ -= k;
      p += k;
      n -= k;
      continue;
    }
    const uint8_t* part = p;
    if (gathered_.empty() && n >= want_) {
      p += want_;
      n -= want_;
    } else {
      const size_t k = std::min(want_ - gathered_.size(), n);
      gathered_.insert(gathered_.end(), p, p + k);
      p += k;
      n -= k;
      if (gathered_.size() < want_) return true;
      part = gathered_.data();
    }
    const bool ok = on_part(part);
    gathered_.clear();
    if (!ok) {
      corrupt_ = true;
      return false;
    }
  }
  return true;
}

// The part just gathered: the next one's size follows from it.
bool BamWalk::on_part(const uint8_t* p) {
  switch (part_) {
    case Part::magic: {
      const int32_t text = le32(p + 4);
      if (std::memcmp(p, "BAM\1", 4) != 0 || text < 0) return false;
      skip_ = size_t(text);
      part_ = Part::ref_count;
      want_ = 4;
      return true;
    }
    case Part::ref_count:
      refs_ = le32(p);
      if (refs_ < 0) return false;
      break;
    case Part::ref_name_length: {
      const int32_t name = le32(p);
      if (name <= 0) return false;
      skip_ = size_t(name) + 4;  // the name, then the reference's length
      --refs_;
      break;
    }
    case Part::record_length: {
      const int32_t size = le32(p);
      if (size < int32_t(kRecordFixed)) return false;
      part_ = Part::record;
      want_ = size_t(size);
      return true;
    }
    case Part::record:
      if (!on_record(p, want_)) return false;
      break;
  }
  part_ = refs_ > 0 ? Part::ref_name_length : Part::record_length;
  want_ = 4;
  return true;
}

void feed_read(fastx::GcRecordFeed& feed, std::string_view name, const uint8_t* seq, int32_t length,
               std::string* bases, bool reversed) {
  const PackedBases& table = packed_bases();
  const size_t whole = size_t(length) / 2;
  if (bases) {
    bases->resize(size_t(length));
    if (reversed) {  // bases 2i and 2i + 1 go to length - 1 - 2i and length - 2 - 2i
      char* last = bases->data() + length - 2;
      for (size_t i = 0; i < whole; ++i) std::memcpy(last - 2 * i, table.swapped[seq[i]], 2);
      if (length % 2) (*bases)[0] = table.letters[seq[whole]][0];
    } else {
      for (size_t i = 0; i < whole; ++i) std::memcpy(&(*bases)[2 * i], table.letters[seq[i]], 2);
      if (length % 2) (*bases)[2 * whole] = table.letters[seq[whole]][0];
    }
    feed.add(name, *bases);
    return;
  }
  uint64_t counts = 0;
  for (size_t i = 0; i < whole; ++i) counts += table.counts[seq[i]];
  if (length % 2) counts += table.counts[seq[whole] & 0xf0];  // the last base: the high half
  feed.add_counted(name, length, int64_t(counts & 0xffffffff), int64_t(counts >> 32));
}

bool BamWalk::on_record(const uint8_t* p, size_t size) {
  const size_t name_length = p[8];
  const size_t cigar = size_t(le16(p + 12)) * 4;
  const uint16_t flag = le16(p + 14);
  const int32_t length = le32(p + 16);
  if (name_length == 0 || length < 0) return false;
  const size_t packed = (size_t(length) + 1) / 2;
  if (kRecordFixed + name_length + cigar + packed + size_t(length) > size) return false;
  if (flag & (kSecondary | kSupplementary)) return true;
  const char* name = reinterpret_cast<const char*>(p + kRecordFixed);
  feed_read(feed_, std::string_view(name, strnlen(name, name_length)),
            p + kRecordFixed + name_length + cigar, length, windows_ ? &bases_ : nullptr,
            reverse_as_read_ && (flag & kReverse));
  return true;
}

BamWalk::Status BamWalk::finish() const {
  if (corrupt_) return Status::corrupt;
  const bool between_records = part_ == Part::record_length && gathered_.empty() && skip_ == 0;
  return between_records ? Status::ok : Status::truncated;
}

fastx::GcFile scan_bam_fd(int fd, int64_t limit, const fastx::GcScanOptions& options,
                          std::string& failure) {
  fastx::GcFile file;
  try {
    fastx::ChunkSource source(fd, limit);
    fastx::GcRecordFeed feed(options);
    BamWalk walk(feed, options.window > 0 && options.on_window != nullptr,
                 options.reverse_strand_as_read);
    const fastx::ChunkSource::Status status = fastx::run_blocks(
        source, fastx::scan_settings(options.threads, limit), [&walk](const fastx::TextBlock& b) {
          return walk.take(reinterpret_cast<const uint8_t*>(b.text) + 1, b.to() - 1);
        });
    file = feed.file();
    file.compression = source.compression();
    file.status = fastx::status_of(status);
    if (file.status != fastx::GcFile::Status::ok) return file;
    if (std::string why = bam_failure_reason(walk.finish()); !why.empty()) failure = why;
    if (!failure.empty()) file.status = fastx::GcFile::Status::corrupt_data;
  } catch (const std::bad_alloc&) {
    file = fastx::GcFile{};
    file.status = fastx::GcFile::Status::no_memory;
  }
  return file;
}

}  // namespace gcstat

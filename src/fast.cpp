// The sequence reader in stages: load the file whole, walk its line layout,
// decode the text in place into SeqRecords, fold case. extractFastq and
// decodeFastq compose the stages; every message the reader prints is in the
// tables at the top.
#include "fast.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <isa-l/igzip_lib.h>

#include <memory>

#include "fast_kernels.h"

namespace fastx {
namespace {

// ------------------------------------------------------------------- messages

struct EntryMessages {
  const char* no_data;
  const char* too_small;
  bool path_before_too_small;
  const char* header_end;
  const char* plus_end;
  const char* no_segments;
};

constexpr EntryMessages kExtractMessages{
    "error: no data in file", "error: file is too small", false,
    "Corrupt input file [2].", "Corrupt input file [3].", "error: no segments found"};
constexpr EntryMessages kDecodeMessages{
    "error decodeFastq: no data in file", "error: file is too small", true,
    "Corrupt input file [6].", "Corrupt input file [7].", "no segments found"};

constexpr const char* kFileNotFound = "error: file not found";
constexpr const char* kExtractBadFirstByte = "Corrupt input file %s *dp=>%c< [1].\n";  // stderr
constexpr const char* kDecodeBadFirstByte = "Corrupt input file [5].";
constexpr const char* kDropWarning =
    "Warning: %-20.20s has %d bases and %d quals, skipping entry\n";  // stderr
constexpr const char* kRecordTooLong = "error decodeFastq: a record has 2147483648 bases or more";

const EntryMessages& messages_of(Entry entry) {
  return entry == Entry::extract ? kExtractMessages : kDecodeMessages;
}

// ------------------------------------------------------------------------ load

constexpr int64_t kChunk = 1024000000;  // bytes asked for by one read of the load

// Reads up to `want` bytes into `dst`, retrying partial reads; returns the bytes read.
int64_t read_fully(int fd, char* dst, int64_t want) {
  int64_t got = 0;
  while (got < want) {
    const ssize_t r = ::read(fd, dst + got, size_t(want - got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += r;
  }
  return got;
}

inline bool is_marker(char c) { return c == '@' || c == '>'; }

}  // namespace

LoadResult load_text(const char* path, char* buffer, int64_t buffer_length, Entry entry) {
  const EntryMessages& msg = messages_of(entry);
  LoadResult result;
  // O_NONBLOCK: opening a FIFO must not wait for a writer. It changes nothing
  // for regular files, the only kind that is read.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::puts(kFileNotFound);
    std::memset(buffer, 0, size_t(buffer_length));
    return result;
  }
  result.found = true;
  struct stat st {};
  int64_t file_size = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) file_size = st.st_size;
  if (file_size <= 0) {
    ::close(fd);
    std::puts(msg.no_data);
    std::memset(buffer, 0, size_t(buffer_length));
    return result;
  }
  // The buffer was sized when the file was measured; a file that has grown
  // since is loaded only as far as the buffer holds it.
  const int64_t size = std::min(file_size, buffer_length - 1);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  int64_t filled = 0;
  while (filled < size) {
    const int64_t want = std::min(kChunk, size - filled);
    const int64_t got = read_fully(fd, buffer + filled, want);
    filled += got;
    if (got < want) {
      if (msg.path_before_too_small) std::puts(path);
      std::puts(msg.too_small);
      break;
    }
  }
  ::close(fd);
  // Only what the read did not fill is zeroed; buffer[size] is among it.
  std::memset(buffer + filled, 0, size_t(buffer_length - filled));
  result.size = size;
  return result;
}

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

namespace {

inline bool is_name_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\0'; }

inline size_t line_end(const char* buf, size_t p) {  // first '\n' or '\0' at or after p
  return size_t(::strchrnul(buf + p, '\n') - buf);
}

}  // namespace

// Decoding keeps two positions in the buffer: rp reads the raw text, wp writes
// the decoded text behind it (wp <= rp always), so nothing is read after it has
// been overwritten. buf[size] is zero and is never overwritten, which bounds
// every scan that stops at a zero byte.
Decoded decode_text(char* buf, int64_t text_size, int64_t buffer_length, bool fasta,
                    int64_t capacity, SeqRecord* records) {
  const auto& k = vandu::kernels::active();
  const size_t size = size_t(text_size);
  Decoded out;
  int64_t slot = 0;
  size_t rp = 0, wp = 0;
  while (slot < capacity && rp < size) {
    // Next record: a marker at position 0 or directly after a newline.
    if (!(is_marker(buf[rp]) && (rp == 0 || buf[rp - 1] == '\n'))) {
      const size_t q = k.find_line_start(buf, rp, size, false);
      if (q == size) break;
      rp = q + 1;
    }
    ++rp;  // the marker

    // Name: up to a blank, tab, newline or the zero byte that ends the text.
    const size_t name_pos = wp;
    size_t e = rp;
    while (!is_name_end(buf[e])) ++e;
    std::memmove(buf + wp, buf + rp, e - rp);
    wp += e - rp;
    buf[wp++] = '\0';
    const char sep = buf[e];
    rp = sep == '\0' ? e : e + 1;

    // Comment: the rest of the header line.
    size_t comment_pos = 0;
    if (sep == ' ' || sep == '\t') {
      comment_pos = wp;
      e = line_end(buf, rp);
      std::memmove(buf + wp, buf + rp, e - rp);
      wp += e - rp;
      buf[wp++] = '\0';
      rp = buf[e] == '\0' ? e : e + 1;
    }

    // Bases: line by line, without the newlines, up to a zero byte or a line
    // that begins with '+' or '>'. rp stands at the start of a line or on a zero
    // byte at the top of each turn.
    const size_t base_pos = wp;
    char ended_on;
    for (;;) {
      const char c = buf[rp];
      if (c == '\0' || c == '+' || c == '>') {
        ended_on = c;
        break;
      }
      if (rp - wp >= 32) {  // far enough behind for whole-vector copies
        const vandu::kernels::Copied copied = k.copy_bases(buf + wp, buf + rp, size + 1 - rp);
        rp += copied.read;
        wp += copied.written;
        ended_on = buf[rp];
        break;
      }
      e = line_end(buf, rp);
      std::memmove(buf + wp, buf + rp, e - rp);
      wp += e - rp;
      if (buf[e] == '\0') {
        rp = e;
        ended_on = '\0';
        break;
      }
      rp = e + 1;
    }
    const int64_t length = int64_t(wp - base_pos);
    if (length > INT32_MAX) {
      out.too_long = true;
      break;
    }

    SeqRecord& rec = records[slot];
    if (fasta) {
      rec.name = buf + name_pos;
      rec.comment = comment_pos ? buf + comment_pos : nullptr;
      rec.length = int32_t(length);
      rec.bases = buf + base_pos;
      rec.quals = nullptr;
      rec.is_fasta = 1;
      out.bases += length;
      ++slot;
      continue;
    }

    // FASTQ: the quality line follows the plus line.
    int64_t n = 0;
    bool has_quals = false;
    const size_t qual_pos = wp;
    if (ended_on == '+') {
      e = line_end(buf, rp);
      rp = e;
      if (buf[e] == '\n') {
        ++rp;
        has_quals = true;
        buf[wp] = '\0';
        // A blank among the first 20 bytes (looking past line ends, stopping
        // only at a zero byte) marks a line of numbers.
        bool numeric = false;
        for (size_t i = 0; i < 20 && buf[rp + i] != '\0'; ++i)
          if (buf[rp + i] == ' ') {
            numeric = true;
            break;
          }
        const char first = buf[rp];
        if (first != '\0' && first != '\n' && length > 0) {
          if (!numeric) {
            const size_t avail = line_end(buf, rp) - rp;
            const size_t take = std::min(avail, size_t(length));
            k.quals_from_chars(buf + wp, buf + rp, take);
            wp += take;
            rp += take;
            n = int64_t(take);
          } else {
            // Numbers: each keeps its first two digits after leading zeros,
            // and counts once a non-digit closes it.
            bool open = false;
            for (;;) {
              const char c = buf[rp];
              if (c >= '0' && c <= '9') {
                const int8_t v = int8_t(buf[wp]);
                if (v <= 9) {
                  buf[wp] = char(v * 10 + (c - '0'));
                  open = true;
                }
              } else if (open) {
                ++wp;
                ++n;
                buf[wp] = '\0';
                open = false;
              }
              ++rp;
              if (buf[rp] == '\0' || n == length || buf[rp] == '\n') break;
            }
          }
        }
      }
    }

    // Accepted into the last slot, or when the next line is a FASTQ header.
    const bool accept = slot + 1 == capacity || (buf[rp] == '\n' && buf[rp + 1] == '@');
    if (!accept) {
      std::fprintf(stderr, kDropWarning, buf + name_pos, int(length), int(n));
      wp = name_pos;
      continue;
    }
    rec.name = buf + name_pos;
    rec.comment = comment_pos ? buf + comment_pos : nullptr;
    rec.length = int32_t(length);
    rec.bases = buf + base_pos;
    // Quality values that would run past the buffer are not handed out.
    rec.quals = has_quals && int64_t(qual_pos) + length <= buffer_length
                    ? reinterpret_cast<int8_t*>(buf + qual_pos)
                    : nullptr;
    rec.is_fasta = 0;
    out.bases += length;
    ++slot;
  }
  out.records = slot;
  return out;
}

namespace {

Decoded decode_after_check(char* buffer, int64_t size, int64_t buffer_length, const Layout& layout,
                           SeqRecord* records, int64_t record_slots) {
  if (size == 0 || !records) return {};
  const int64_t capacity = std::min({layout.count, record_slots, int64_t(INT32_MAX)});
  const Decoded decoded = decode_text(buffer, size, buffer_length, layout.fasta, capacity, records);
  if (decoded.too_long) std::puts(kRecordTooLong);
  return decoded;
}

}  // namespace

int64_t extract_count(const char* path, char* buffer, int64_t buffer_length) {
  if (!path || !buffer || buffer_length < 1) return 0;
  const LoadResult loaded = load_text(path, buffer, buffer_length, Entry::extract);
  if (!loaded.found) return 0;
  return check_layout(buffer, loaded.size, path, Entry::extract).count;
}

Decoded decode_file(const char* path, char* buffer, int64_t buffer_length, SeqRecord* records,
                    int64_t record_slots) {
  if (!path || !buffer || buffer_length < 1) return {};
  const LoadResult loaded = load_text(path, buffer, buffer_length, Entry::decode);
  if (!loaded.found) return {};
  const Layout layout = check_layout(buffer, loaded.size, path, Entry::decode);
  return decode_after_check(buffer, loaded.size, buffer_length, layout, records, record_slots);
}

// The loaded-text twins print what the load stage would have printed for a
// file with this text (its no-data message), then go on as their entry points.
Layout count_loaded(const char* text, int64_t size, const char* path) {
  if (size == 0) std::puts(kExtractMessages.no_data);
  return check_layout(text, size, path, Entry::extract);
}

Decoded decode_loaded(char* text, int64_t size, int64_t buffer_length, SeqRecord* records,
                      int64_t record_slots, const char* path, const LayoutWalk* known) {
  if (size == 0) std::puts(kDecodeMessages.no_data);
  const Layout layout = check_layout(text, size, path, Entry::decode, known);
  return decode_after_check(text, size, buffer_length, layout, records, record_slots);
}

// ------------------------------------------------------------ stream loading

namespace {

constexpr int64_t kHugePage = int64_t(2) << 20;

// A zero-filled anonymous mapping advised to use huge pages, grown by mremap
// (the kernel moves the pages; nothing is copied by hand).
struct GrowingBuffer {
  char* data = nullptr;
  int64_t capacity = 0;

  bool reserve(int64_t bytes) {
    if (bytes <= capacity) return true;
    int64_t want = std::max(bytes, capacity * 2);
    want = (want + kHugePage - 1) / kHugePage * kHugePage;
    void* p = data ? ::mremap(data, size_t(capacity), size_t(want), MREMAP_MAYMOVE)
                   : ::mmap(nullptr, size_t(want), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    data = static_cast<char*>(p);
    capacity = want;
    ::madvise(data, size_t(capacity), MADV_HUGEPAGE);
    return true;
  }
};

// Reads up to n bytes; 0 at the end of the stream, -1 on an error.
ssize_t read_some(int fd, void* dst, size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, dst, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

using Status = StreamText::Status;

// Inflates gzip members from fd into buf, the first `have` bytes of the
// compressed stream being in `in` already. Every member must follow the one
// before it directly; anything else after a member is corruption.
Status inflate_members(int fd, uint8_t* in, size_t in_capacity, size_t have, GrowingBuffer& buf,
                       int64_t& size) {
  inflate_state state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_GZIP;
  state.next_in = in;
  state.avail_in = uint32_t(have);
  bool eof = false;
  constexpr int64_t kOutStep = int64_t(64) << 20;
  for (;;) {
    if (state.avail_in == 0 && !eof) {
      const ssize_t r = read_some(fd, in, in_capacity);
      if (r < 0) return Status::read_error;
      eof = r == 0;
      state.next_in = in;
      state.avail_in = uint32_t(r);
    }
    if (state.block_state == ISAL_BLOCK_FINISH) {
      if (state.avail_in == 0) {
        if (eof) return Status::ok;
        continue;
      }
      uint8_t* next = state.next_in;
      const uint32_t left = state.avail_in;
      // Another member must follow; anything else after a member is corruption.
      if (next[0] != 0x1f || (left > 1 && next[1] != 0x8b)) return Status::corrupt_gzip;
      isal_inflate_reset(&state);
      state.crc_flag = ISAL_GZIP;
      state.next_in = next;
      state.avail_in = left;
    }
    if (!buf.reserve(size + kOutStep + 1)) return Status::no_memory;
    state.next_out = reinterpret_cast<uint8_t*>(buf.data + size);
    state.avail_out = uint32_t(std::min<int64_t>(buf.capacity - size - 1, int64_t(1) << 30));
    const int r = isal_inflate(&state);
    size = reinterpret_cast<char*>(state.next_out) - buf.data;
    if (r < 0) return Status::corrupt_gzip;
    if (eof && state.avail_in == 0 && state.block_state != ISAL_BLOCK_FINISH && state.avail_out > 0)
      return Status::truncated_gzip;
  }
}

}  // namespace

StreamText load_stream(int fd, int64_t size_hint) {
  StreamText out;
  GrowingBuffer buf;
  if (!buf.reserve(std::max<int64_t>(size_hint + 1, kHugePage))) {
    out.status = Status::no_memory;
    return out;
  }
  // The first two bytes decide whether the stream is gzip.
  uint8_t head[2];
  size_t have = 0;
  while (have < 2) {
    const ssize_t r = read_some(fd, head + have, 2 - have);
    if (r < 0) {
      out.status = Status::read_error;
      break;
    }
    if (r == 0) break;
    have += size_t(r);
  }
  int64_t size = 0;
  const bool gzip = have == 2 && head[0] == 0x1f && head[1] == 0x8b;
  if (out.status == Status::ok && gzip) {
    out.gzip = true;
    constexpr size_t kIn = size_t(4) << 20;
    std::unique_ptr<uint8_t[]> in(new uint8_t[kIn]);
    std::memcpy(in.get(), head, 2);
    // Sequence text usually inflates to about four times its compressed size;
    // that is only a first guess, the buffer grows with the text.
    if (size_hint > 0) buf.reserve(std::min(size_hint, INT64_MAX / 8) * 4 + 1);
    out.status = inflate_members(fd, in.get(), kIn, 2, buf, size);
  } else if (out.status == Status::ok) {
    std::memcpy(buf.data, head, have);
    size = int64_t(have);
    for (;;) {
      if (!buf.reserve(size + (int64_t(16) << 20) + 1)) {
        out.status = Status::no_memory;
        break;
      }
      const ssize_t r =
          read_some(fd, buf.data + size, size_t(std::min<int64_t>(buf.capacity - size - 1, kChunk)));
      if (r < 0) out.status = Status::read_error;
      if (r <= 0) break;
      size += r;
    }
  }
  if (out.status != Status::ok) {
    ::munmap(buf.data, size_t(buf.capacity));  // nothing of a failed load is kept
    return out;
  }
  buf.data[size] = '\0';  // the mapping is zero-filled; this states it
  out.text = buf.data;
  out.size = size;
  out.capacity = buf.capacity;
  return out;
}

void* alloc_zeroed(int64_t count, int64_t size) {
  int64_t bytes = 0;
  if (count < 0 || size < 0 || __builtin_mul_overflow(count, size, &bytes)) return nullptr;
  if (bytes == 0) bytes = 1;  // an empty array is still an array
  constexpr int64_t kHuge = int64_t(2) << 20;
  if (bytes < 2 * kHuge) return std::calloc(1, size_t(bytes));
  // Anonymous memory is zero already. Map with room to align the start to a
  // huge page, give the slack back, and advise huge pages for the rest.
  int64_t mapped = 0;
  if (__builtin_add_overflow(bytes, kHuge, &mapped)) return nullptr;
  void* raw = ::mmap(nullptr, size_t(mapped), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + uintptr_t(kHuge) - 1) & ~(uintptr_t(kHuge) - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + uintptr_t(mapped);
  const uintptr_t used_end = (aligned + uintptr_t(bytes) + 4095) & ~uintptr_t(4095);
  if (end > used_end) ::munmap(reinterpret_cast<void*>(used_end), end - used_end);
  ::madvise(reinterpret_cast<void*>(aligned), size_t(bytes), MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace fastx

int extractFastq(const char* path, char* buffer, int64_t buffer_length) {
  const int64_t count = fastx::extract_count(path, buffer, buffer_length);
  return int(std::min(count, int64_t(INT32_MAX)));
}

SeqRecord* decodeFastq(const char* path, int* n_records, int64_t* base_total, char* buffer,
                       int64_t buffer_length, SeqRecord* records, int64_t record_slots) {
  const fastx::Decoded decoded =
      fastx::decode_file(path, buffer, buffer_length, records, record_slots);
  if (n_records) *n_records = int(decoded.records);
  if (base_total) *base_total = decoded.bases;
  return records;
}

// ------------------------------------------------------------ record operations

namespace fastx {
namespace {

constexpr const char* kCopyAllocFailed = "ERROR reverseCompliment: malloc";

// Sizes the copy block of a record whose data takes `areas` areas of `length`
// bytes: n + 10 * L + 40. False when n or the block size do not fit.
bool copy_block_size(int32_t length, int areas, size_t name_length, int32_t* n, size_t* bytes) {
  if (__builtin_mul_overflow(length, areas, n) || *n <= 0) return false;
  size_t name_room = 0;
  return !__builtin_mul_overflow(name_length, size_t(10), &name_room) &&
         !__builtin_add_overflow(name_room, size_t(*n) + 40, bytes);
}

}  // namespace

}  // namespace fastx

int countQthresh(const SeqRecord* record, int threshold) {
  if (record->is_fasta != 0) return record->length;
  if (record->length <= 0 || !record->quals) return 0;
  int passed = 0;
  for (int32_t i = 0; i < record->length; ++i) passed += record->quals[i] >= threshold;
  return passed;
}

int duplicateRead(const SeqRecord* src, SeqRecord* dst) {
  dst->bases = nullptr;
  dst->length = 0;
  if (src == dst || !src->bases) return 1;
  const bool with_quals = src->is_fasta == 0;
  const size_t name_length = std::strlen(src->name);
  int32_t n = 0;
  size_t bytes = 0;
  if (!fastx::copy_block_size(src->length, 1 + with_quals, name_length, &n, &bytes)) return 1;
  const size_t text_length = src->aux_text ? std::strlen(src->aux_text) : 0;
  if (text_length > 9 * name_length + 38) return 1;  // would not fit behind the name
  char* block = static_cast<char*>(std::malloc(bytes));
  if (!block) {
    std::puts(fastx::kCopyAllocFailed);
    return 1;
  }
  dst->bases = block;
  dst->name = block + n;
  std::memcpy(dst->name, src->name, name_length + 1);
  dst->aux_text = nullptr;
  dst->aux_word = src->aux_word;
  if (src->aux_text) {
    dst->aux_text = block + n + name_length + 1;
    std::memcpy(dst->aux_text, src->aux_text, text_length + 1);
  }
  dst->quals = with_quals ? reinterpret_cast<int8_t*>(block + src->length) : nullptr;
  dst->is_fasta = src->is_fasta;
  dst->length = src->length;
  std::memcpy(block, src->bases, size_t(src->length));
  if (with_quals) {
    if (src->quals)
      std::memcpy(dst->quals, src->quals, size_t(src->length));
    else
      std::memset(dst->quals, 0, size_t(src->length));
  }
  return 0;
}

int reverseCompliment(const SeqRecord* src, SeqRecord* dst) {
  dst->length = 0;
  if (src == dst || !src->bases) return 1;
  const bool with_quals = src->quals != nullptr;
  const size_t name_length = std::strlen(src->name);
  int32_t n = 0;
  size_t bytes = 0;
  if (!fastx::copy_block_size(src->length, 1 + with_quals, name_length, &n, &bytes)) return 1;
  char* block = static_cast<char*>(std::malloc(bytes));
  dst->bases = block;
  if (!block) {
    std::puts(fastx::kCopyAllocFailed);
    return 1;
  }
  dst->name = block + n;
  std::memcpy(dst->name, src->name, name_length + 1);
  dst->aux_word = src->aux_word;
  dst->quals = with_quals ? reinterpret_cast<int8_t*>(block + src->length) : nullptr;
  dst->length = src->length;
  dst->is_fasta = src->is_fasta;
  const int32_t length = src->length;
  for (int32_t i = 0; i < length; ++i)
    block[i] = char(fastx::kComplementUpper[uint8_t(src->bases[length - 1 - i])]);
  if (with_quals)
    for (int32_t i = 0; i < length; ++i) dst->quals[i] = src->quals[length - 1 - i];
  return 0;
}

void fastaUC(SeqRecord* records, int count) {
  const auto& k = vandu::kernels::active();
  for (int i = 0; records && i < count; ++i)
    if (records[i].length > 0) k.fold_upper(records[i].bases, size_t(records[i].length));
}

void fastaLC(SeqRecord* records, int count) {
  const auto& k = vandu::kernels::active();
  for (int i = 0; records && i < count; ++i)
    if (records[i].length > 0) k.fold_lower(records[i].bases, size_t(records[i].length));
}

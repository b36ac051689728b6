// Decode stage: FASTA/FASTQ text decoded in place into SeqRecords, one record
// at a time in four steps: header, bases, quality line, accept.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "kernels/kernels.h"
#include "reader/messages.h"
#include "reader/stages.h"

namespace fastx {
namespace {

inline size_t line_end(const char* buf, size_t p) {  // first '\n' or '\0' at or after p
  return size_t(::strchrnul(buf + p, '\n') - buf);
}

// Two positions in the buffer: rp reads the raw text, wp writes the decoded
// text behind it (wp <= rp always), so nothing is read after it has been
// overwritten. buf[size] is zero and is never overwritten, which bounds every
// scan that stops at a zero byte.
struct Cursor {
  char* buf;
  size_t size;
  size_t rp = 0;
  size_t wp = 0;
  const vandu::kernels::KernelSet& k;

  // Moves [rp, e) to wp and ends it with a zero byte there.
  void copy_field(size_t e) {
    std::memmove(buf + wp, buf + rp, e - rp);
    wp += e - rp;
    buf[wp++] = '\0';
  }
};

// Next record: a marker at position 0 or directly after a newline, at or
// after rp. False at the end of the text.
bool find_record(Cursor& c) {
  if (starts_record(c.buf, c.rp)) return true;
  const size_t q = c.k.find_line_start(c.buf, c.rp, c.size, false);
  if (q == c.size) return false;
  c.rp = q + 1;
  return true;
}

struct Header {
  size_t name_pos;
  size_t comment_pos;  // 0: no comment (a comment never starts at 0)
};

// Header: the name up to a blank, tab, newline or the zero byte that ends the
// text; after a blank or tab, the rest of the line is the comment.
Header decode_header(Cursor& c) {
  ++c.rp;  // the marker
  Header h{c.wp, 0};
  size_t e = c.rp;
  while (!is_name_end(c.buf[e])) ++e;
  const char sep = c.buf[e];
  c.copy_field(e);
  c.rp = sep == '\0' ? e : e + 1;
  if (starts_comment(sep)) {
    h.comment_pos = c.wp;
    e = line_end(c.buf, c.rp);
    c.copy_field(e);
    c.rp = c.buf[e] == '\0' ? e : e + 1;
  }
  return h;
}

// Bases: line by line, without the newlines, up to a zero byte or a line that
// begins with '+' or '>'. rp stands at the start of a line or on a zero byte
// at the top of each turn, and on the byte that ended the bases afterwards,
// which is returned.
char decode_bases(Cursor& c) {
  char* buf = c.buf;
  for (;;) {
    const char first = buf[c.rp];
    if (ends_bases(first)) return first;
    if (c.rp - c.wp >= 32) {  // far enough behind for whole-vector copies
      const vandu::kernels::Copied copied =
          c.k.copy_bases(buf + c.wp, buf + c.rp, c.size + 1 - c.rp);
      c.rp += copied.read;
      c.wp += copied.written;
      return buf[c.rp];
    }
    const size_t e = line_end(buf, c.rp);
    std::memmove(buf + c.wp, buf + c.rp, e - c.rp);
    c.wp += e - c.rp;
    if (buf[e] == '\0') {
      c.rp = e;
      return '\0';
    }
    c.rp = e + 1;
  }
}

// Numbers, each value written as it is built at the write position (zero
// there at the start). Returns the values read.
int64_t read_numeric_quals(Cursor& c, int64_t length) {
  char* buf = c.buf;
  int64_t n = 0;
  int value = 0;
  bool open = false;
  for (;;) {
    if (numeric_quality_byte(buf[c.rp], value, open)) {
      ++c.wp;
      ++n;
      buf[c.wp] = '\0';
      value = 0;
    } else if (open) {
      buf[c.wp] = char(value);
    }
    ++c.rp;
    if (quality_reading_ends(buf[c.rp], n, length)) return n;
  }
}

struct Quals {
  bool present = false;  // a quality line followed a complete plus line
  int64_t count = 0;     // values read
};

// Quality line: rp stands on the '+' that ended the bases. Skips the plus
// line and reads the values of the next one to the write position.
Quals decode_quals(Cursor& c, int64_t length) {
  Quals q;
  const size_t e = line_end(c.buf, c.rp);
  c.rp = e;
  if (c.buf[e] != '\n') return q;  // the text ended inside the plus line
  ++c.rp;
  q.present = true;
  c.buf[c.wp] = '\0';
  const bool numeric = quality_line_is_numeric(c.buf, c.rp);
  if (gives_no_quality(c.buf[c.rp], length)) return q;
  if (numeric) {
    q.count = read_numeric_quals(c, length);
    return q;
  }
  const size_t take = std::min(line_end(c.buf, c.rp) - c.rp, size_t(length));
  c.k.quals_from_chars(c.buf + c.wp, c.buf + c.rp, take);
  c.wp += take;
  c.rp += take;
  q.count = int64_t(take);
  return q;
}

// Fills the record's text fields; with fold_and_count, also folds its bases
// and adds their counts (32-bit per record: it holds fewer than 2^31 bases).
void fill_record(SeqRecord& rec, char* buf, const Header& h, size_t base_pos, int64_t length,
                 const Cursor& c, bool fold_and_count, Decoded& out) {
  rec.name = buf + h.name_pos;
  rec.comment = h.comment_pos ? buf + h.comment_pos : nullptr;
  rec.length = int32_t(length);
  rec.bases = buf + base_pos;
  out.bases += length;
  if (!fold_and_count || length <= 0) return;
  const vandu::kernels::BaseCounts counts = c.k.fold_upper_count(rec.bases, size_t(length));
  out.gc += int32_t(counts.gc);
  out.at += int32_t(counts.at);
}

}  // namespace

Decoded decode_text(char* buf, int64_t text_size, int64_t buffer_length, bool fasta,
                    int64_t capacity, SeqRecord* records, bool fold_and_count) {
  Cursor c{buf, size_t(text_size), 0, 0, vandu::kernels::active()};
  Decoded out;
  int64_t slot = 0;
  while (slot < capacity && c.rp < c.size && find_record(c)) {
    const Header h = decode_header(c);
    const size_t base_pos = c.wp;
    const char ended_on = decode_bases(c);
    const int64_t length = int64_t(c.wp - base_pos);
    if (length > INT32_MAX) {
      out.too_long = true;
      break;
    }
    SeqRecord& rec = records[slot];
    if (fasta) {
      fill_record(rec, buf, h, base_pos, length, c, fold_and_count, out);
      rec.quals = nullptr;
      rec.is_fasta = 1;
      ++slot;
      continue;
    }
    const size_t qual_pos = c.wp;
    const Quals q = ended_on == '+' ? decode_quals(c, length) : Quals{};
    // Accepted into the last slot, or when the next line is a FASTQ header.
    const bool accept = slot + 1 == capacity || fastq_header_follows(buf, c.rp);
    if (!accept) {
      std::fprintf(stderr, kDropWarning, buf + h.name_pos, int(length), int(q.count));
      c.wp = h.name_pos;
      continue;
    }
    fill_record(rec, buf, h, base_pos, length, c, fold_and_count, out);
    // Quality values that would run past the buffer are not handed out.
    rec.quals = q.present && int64_t(qual_pos) + length <= buffer_length
                    ? reinterpret_cast<int8_t*>(buf + qual_pos)
                    : nullptr;
    rec.is_fasta = 0;
    ++slot;
  }
  out.records = slot;
  return out;
}

}  // namespace fastx

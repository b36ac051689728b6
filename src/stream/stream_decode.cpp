// The streaming decoder and the outcomes it keeps open for every layout count
// still possible.
#include "stream/stream_decode.h"

#include <algorithm>
#include <cstring>

#include "kernels/kernels.h"
#include "reader/messages.h"
#include "reader/text_rules.h"

namespace fastx {

// ----------------------------------------------------------------- outcomes

namespace {

inline void put_varint(uint8_t*& p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = uint8_t(v | 0x80);
    v >>= 7;
  }
  *p++ = uint8_t(v);
}

inline uint64_t get_varint(const uint8_t*& p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = *p++;
    v |= uint64_t(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
}

// A record in the log: a tag byte (0x80: natural; 0x40: bases, G/C and A/T
// below 4 each, in its low six bits), else the three counts as varints; a
// dropped record's name (a length byte, then up to 20 bytes) and qualities.
constexpr uint8_t kNatural = 0x80;
constexpr uint8_t kSmall = 0x40;
constexpr size_t kMostEntry = 1 + 3 * 10 + 1 + 20 + 10;  // tag, counts, name, qualities

}  // namespace

void CapacityOutcomes::append(const Totals& rec, bool natural, const char* name, int64_t quals) {
  if (capacity_ - size_ < kMostEntry) {  // move the open records to the front of a large enough log
    const size_t open = size_ - head_;
    const size_t want = std::max(capacity_, 2 * (open + kMostEntry));
    std::unique_ptr<uint8_t[]> grown(want > capacity_ ? new uint8_t[want] : nullptr);
    uint8_t* to = grown ? grown.get() : log_.get();
    if (open > 0) std::memmove(to, log_.get() + head_, open);
    if (grown) {
      log_ = std::move(grown);
      capacity_ = want;
    }
    head_ = 0;
    size_ = open;
  }
  uint8_t* p = log_.get() + size_;
  const uint8_t tag = natural ? kNatural : 0;
  if (rec.bases < 4 && rec.gc < 4 && rec.at < 4) {
    *p++ = uint8_t(tag | kSmall | rec.bases << 4 | rec.gc << 2 | rec.at);
  } else {
    *p++ = tag;
    put_varint(p, uint64_t(rec.bases));
    put_varint(p, uint64_t(rec.gc));
    put_varint(p, uint64_t(rec.at));
  }
  if (!natural) {
    const size_t n = ::strnlen(name, 20);
    *p++ = uint8_t(n);
    std::memcpy(p, name, n);
    p += n;
    put_varint(p, uint64_t(quals));
  }
  size_ = size_t(p - log_.get());
  ++held_;
}

CapacityOutcomes::Entry CapacityOutcomes::read(size_t& at) const {
  Entry e;
  const uint8_t* p = log_.get() + at;
  const uint8_t tag = *p++;
  e.natural = tag & kNatural;
  e.rec.records = 1;
  if (tag & kSmall) {
    e.rec.bases = (tag >> 4) & 3;
    e.rec.gc = (tag >> 2) & 3;
    e.rec.at = tag & 3;
  } else {
    e.rec.bases = int64_t(get_varint(p));
    e.rec.gc = int64_t(get_varint(p));
    e.rec.at = int64_t(get_varint(p));
  }
  if (!e.natural) {
    const size_t n = *p++;
    std::memcpy(e.warning.name, p, n);  // warning is zero-filled
    p += n;
    e.warning.length = e.rec.bases;
    e.warning.quals = int64_t(get_varint(p));
  }
  at = size_t(p - log_.get());
  return e;
}

void CapacityOutcomes::record(const Totals& rec, bool natural, const char* name, int64_t quals) {
  const int64_t a = accepted_;
  if (natural) ++accepted_;
  // With the count known, only the records up to the one that ends its run matter.
  if (known_ >= 0 && (a > known_ - 1 || (a == known_ - 1 && known_end_logged_))) return;
  if (known_ >= 0 && a == known_ - 1) known_end_logged_ = true;
  append(rec, natural, name, quals);
}

void CapacityOutcomes::settle(int64_t lower, std::vector<DropWarning>& print) {
  size_t at = head_;
  while (at < size_ && head_accepted_ < lower - 1) {
    const Entry e = read(at);
    if (e.natural) {
      head_totals_ += e.rec;
      ++head_accepted_;
    } else {
      print.push_back(e.warning);
    }
    head_ = at;
    --held_;
  }
  if (head_ == size_) head_ = size_ = 0;
}

Totals CapacityOutcomes::finish(int64_t count, std::vector<DropWarning>& print) {
  if (count <= 0) return Totals{};  // capacity 0 decodes nothing
  settle(count, print);
  Totals totals = head_totals_;
  int64_t a = head_accepted_;
  size_t at = head_;
  while (at < size_) {
    const Entry e = read(at);
    if (a == count - 1) {  // the record that fills the last slot ends the run
      totals += e.rec;
      break;
    }
    if (e.natural) {
      totals += e.rec;
      ++a;
    } else {
      print.push_back(e.warning);
    }
  }
  head_ = size_ = 0;
  held_ = 0;
  return totals;
}

// ------------------------------------------------------------------ decoder

namespace {

constexpr size_t kLeastSkip = 256;  // shorter stretches are walked as fast as skipped

}  // namespace

void StreamDecoder::begin_record() {
  name_length_ = 0;
  name_[0] = '\0';
  rec_ = Totals{};
  rec_.records = 1;
  quals_ = 0;
  if (listener_) listener_->begin();
}

void StreamDecoder::add_name(const char* p, size_t n) {
  const size_t take = std::min(n, sizeof name_ - 1 - name_length_);
  std::memcpy(name_ + name_length_, p, take);
  name_length_ += take;
  name_[name_length_] = '\0';
  if (names_) listener_->name(p, n);
}

void StreamDecoder::end_record(bool natural, CapacityOutcomes& out) {
  out.record(rec_, natural, name_, quals_);
  if (listener_) listener_->end(natural, rec_.gc, rec_.at);
  step_ = Step::seek;
}

void StreamDecoder::give_bases(const char* p, size_t n) {
  while (n > 0) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
    const size_t line = nl ? size_t(nl - p) : n;
    if (line > 0) listener_->bases(p, line);
    if (!nl) return;
    listener_->line_end();
    n -= line + 1;
    p = nl + 1;
  }
}

// Bases from p, inside a line: counts up to the next line that begins with '+'
// or '>' or up to a zero byte. True when the bases ended (p on the byte that
// ended them), false when `to` came first.
bool StreamDecoder::scan_bases(const char* text, size_t& p, size_t to, bool at_end,
                               std::vector<WalkSkip>* skips) {
  const auto& k = vandu::kernels::active();
  for (;;) {
    const vandu::kernels::BasesRun run = k.count_bases_run(text, p, to);
    const size_t q = run.stop;
    // No newline in text[p .. q) begins a line with '@', '>' or '+'.
    if (skips && q - p >= kLeastSkip) skips->push_back(WalkSkip{p, q, false, 0});
    rec_.gc += run.counts.gc;
    rec_.at += run.counts.at;
    rec_.bases += int64_t(q - p) - run.counts.newlines;
    const bool line_start = q < to && text[q] == '\n';  // else a zero byte, or `to`
    const size_t next = line_start ? q + 1 : q;
    if (bases_) give_bases(text + p, next - p);
    p = next;
    if (q == to) return at_end;       // at the end of the text p stands on its zero byte
    if (!line_start) return true;     // a zero byte
    if (text[p] != '@') return true;  // '+' or '>' begins the line
    // A line that begins with '@' is more bases: go on.
  }
}

namespace {

// Eight bytes at a time, for the short stretches of a record.
inline uint64_t word_at(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

// The high bit of every byte of w that equals c (exact: no carry crosses bytes).
inline uint64_t bytes_equal(uint64_t w, char c) {
  const uint64_t x = w ^ (kOnes * uint8_t(c));
  return ~(((x & ~kHigh) + ~kHigh) | x) & kHigh;
}

// Bytes '@' and '>' in text[from .. to); text[to .. to + 8) must be readable.
int64_t markers_in(const char* text, size_t from, size_t to) {
  int64_t n = 0;
  for (size_t i = from; i < to; i += 8) {
    const uint64_t w = word_at(text + i);
    uint64_t m = bytes_equal(w, '@') | bytes_equal(w, '>');
    if (to - i < 8) m &= (uint64_t(1) << (8 * (to - i))) - 1;
    n += int64_t((((m >> 7) * kOnes) >> 56) & 0xff);
  }
  return n;
}

// The text a few records on is asked for now: it was written by the reading
// thread on the other core, and a load that has to fetch it from there stalls
// for longer than a record takes. Six lines a record keep ahead of records of
// up to 384 bytes. Nothing past the block is asked for: the reading thread may
// be writing the memory there.
constexpr size_t kPrefetchAhead = 2048;

inline void prefetch_ahead(const char* text, size_t p, size_t to) {
  if (p + kPrefetchAhead + 6 * 64 > to) return;
  for (size_t line = 0; line < 6; ++line) __builtin_prefetch(text + p + kPrefetchAhead + 64 * line);
}

// The quality probe over a quality line of 20 bytes or more without a zero byte.
inline bool blank_in_first_20(const char* q) {
  return (bytes_equal(word_at(q), ' ') | bytes_equal(word_at(q + 8), ' ') |
          bytes_equal(word_at(q + 12), ' ')) != 0;
}

}  // namespace

// An ordinary FASTQ record at text[p] ('@' at the start of a line), taken
// whole: a header line, one line of bases that a '+' line follows, the '+'
// line, a quality line of exactly as many characters (no blank among its
// first 20 bytes), and a line that begins with '@'. The step machine would
// accept it naturally with these counts; the name only ever shows in a skip
// warning, so it is not kept. False, with nothing done, for anything else or
// when the record does not end before `to`. Reads usually have the length of
// the one before: the bases are first counted over that length, which finds
// their line end in the same pass when it holds.
bool StreamDecoder::ordinary_record(const char* text, size_t& p, size_t to, CapacityOutcomes& out,
                                    std::vector<WalkSkip>* skips) {
  const auto& k = vandu::kernels::active();
  prefetch_ahead(text, p, to);
  const size_t header_end = k.find_line_end(text, p + 1, to);
  if (header_end >= to || text[header_end] != '\n') return false;
  const size_t bases = header_end + 1;
  const char b = text[bases];
  if (b == '+' || b == '>' || b == '\n' || b == '\0') return false;
  size_t bases_end = bases + last_length_;
  vandu::kernels::TextCounts c;
  if (last_length_ > 0 && bases_end < to && text[bases_end] == '\n') {
    c = k.count_text(text + bases, last_length_);
    if (c.newlines != 0 || c.zeros != 0) return false;
  } else {
    bases_end = k.find_line_end(text, bases, to);
    if (bases_end >= to || text[bases_end] != '\n') return false;
    c = k.count_text(text + bases, bases_end - bases);
  }
  // The '+' line must begin before `to`: its end is searched below `to`.
  if (bases_end + 2 >= to || text[bases_end + 1] != '+') return false;
  size_t plus_end = bases_end + 2;
  if (text[plus_end] != '\n') {
    plus_end = k.find_line_end(text, plus_end, to);
    if (plus_end >= to || text[plus_end] != '\n') return false;
  }
  const size_t quals = plus_end + 1;
  const size_t length = bases_end - bases;
  const size_t quals_end = quals + length;
  if (quals_end >= to || text[quals_end] != '\n' || text[quals_end + 1] != '@') return false;
  if (k.find_line_end(text, quals, quals_end) != quals_end) return false;  // a newline or zero byte
  if (length >= 20 ? blank_in_first_20(text + quals) : quality_line_is_numeric(text, quals))
    return false;
  last_length_ = length;
  if (listener_) {
    listener_->begin();
    if (names_) {
      size_t name_end = p + 1;
      while (name_end < header_end && text[name_end] != ' ' && text[name_end] != '\t') ++name_end;
      listener_->name(text + p + 1, name_end - p - 1);
      if (name_end == header_end) listener_->line_end();
    }
    if (bases_) {
      listener_->bases(text + bases, length);
      listener_->line_end();
    }
  }
  Totals rec;
  rec.gc = c.gc;
  rec.at = c.at;
  rec.records = 1;
  rec.bases = int64_t(length);
  out.record(rec, true, "", int64_t(length));
  if (listener_) listener_->end(true, rec.gc, rec.at);
  if (skips) skips->push_back(WalkSkip{p, quals_end + 1, true, markers_in(text, p, header_end)});
  p = quals_end + 1;
  return true;
}

void StreamDecoder::run(const char* text, size_t from, size_t to, bool at_end,
                        CapacityOutcomes& out, std::vector<WalkSkip>* skips) {
  const auto& k = vandu::kernels::active();
  const size_t end = at_end ? to + 1 : to;  // scans may stop on the text's zero byte
  size_t p = from;
  for (;;) {
    if (p >= to && !(at_end && step_ != Step::seek)) return;
    switch (step_) {
      case Step::seek: {
        // A marker at the start of the text or directly after a newline. The
        // search stops short of it; the next turn takes it (or the next chunk).
        if (starts_record(text, p)) {
          if (!fasta_ && text[p] == '@' && ordinary_record(text, p, to, out, skips)) break;
          ++p;
          begin_record();
          step_ = Step::name;
        } else if (text[p] == '\n' && is_marker(text[p + 1])) {
          p += 1;
        } else {
          const size_t q = k.find_line_start(text, p, to, false);
          p = q == to ? to : q + 1;
        }
        break;
      }
      case Step::name: {
        size_t e = p;
        while (e < end && !is_name_end(text[e])) ++e;
        add_name(text + p, e - p);
        if (e == end) {  // only where the text goes on
          p = e;
          break;
        }
        const char sep = text[e];
        if (sep == '\n' && (names_ || bases_)) listener_->line_end();  // the name ends its line
        p = sep == '\0' ? e : e + 1;
        step_ = starts_comment(sep) ? Step::comment : Step::bases_line_start;
        break;
      }
      case Step::comment: {
        const size_t e = k.find_line_end(text, p, end);
        if (e == end) {
          p = e;
          break;
        }
        p = text[e] == '\0' ? e : e + 1;
        step_ = Step::bases_line_start;
        break;
      }
      case Step::bases_line_start: {
        const char c = text[p];
        if (ends_bases(c)) {
          if (fasta_) {
            end_record(true, out);
          } else if (c == '+') {
            step_ = Step::plus_line;
          } else {
            step_ = Step::accept;  // no quality line
          }
          break;
        }
        step_ = Step::bases;
        break;
      }
      case Step::bases: {
        if (!scan_bases(text, p, to, at_end, skips)) {
          if (text[p - 1] == '\n') step_ = Step::bases_line_start;
          break;
        }
        step_ = Step::bases_line_start;  // stands on the byte that ended the bases
        break;
      }
      case Step::plus_line: {
        const size_t e = k.find_line_end(text, p, end);
        if (e == end) {
          p = e;
          break;
        }
        if (text[e] == '\0') {
          p = e;
          step_ = Step::accept;  // the plus line ran into a zero byte: no quality line
          break;
        }
        p = e + 1;
        step_ = Step::quality_start;
        break;
      }
      case Step::quality_start: {
        const bool numeric = quality_line_is_numeric(text, p);
        if (gives_no_quality(text[p], rec_.bases)) {
          step_ = Step::accept;
        } else if (numeric) {
          value_ = 0;
          open_ = false;
          step_ = Step::numeric_quals;
        } else {
          step_ = Step::char_quals;
        }
        break;
      }
      case Step::char_quals: {
        // Up to the line's end, at most `length` values.
        const size_t want = size_t(rec_.bases - quals_);
        const size_t limit = std::min(end, p + want);
        const size_t e = k.find_line_end(text, p, limit);
        quals_ += int64_t(e - p);
        p = e;
        if (e < limit || quals_ == rec_.bases) step_ = Step::accept;
        break;
      }
      case Step::numeric_quals: {
        // Each number keeps its first two digits after leading zeros and
        // counts once a non-digit closes it.
        for (;;) {
          if (numeric_quality_byte(text[p], value_, open_)) {
            ++quals_;
            value_ = 0;
          }
          ++p;
          if (quality_reading_ends(text[p], quals_, rec_.bases)) {
            step_ = Step::accept;
            break;
          }
          if (p == to) break;
        }
        break;
      }
      case Step::accept: end_record(fastq_header_follows(text, p), out); break;
    }
  }
}

}  // namespace fastx

// FASTQ records read from pieces of text as they come: their lengths and GC,
// windows along them, and the fault that names the line where the form breaks.
#include "stream/fastq_records.h"

#include <cstring>

#include "kernels/kernels.h"

namespace fastx {
namespace {

std::string count_of(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Names are kept whole when a callback will receive them; otherwise name_ serves the fault
// messages. A step of zero or less becomes the window length.
FastqRecords::FastqRecords(const GcScanOptions& options)
    : options_(options),
      keep_names_(options.names &&
                  (options.on_record || (options.window > 0 && options.on_window))) {
  if (options.window > 0 && options.on_window)
    windows_.emplace(options.window, options.step > 0 ? options.step : options.window);
}

// Reads text[from .. to) and may look at text[to], so that byte must be readable. A line may be
// split over calls: part_, line_start_ and held_cr_ carry its state to the next one. Once stopped_
// is set, further calls return false and change nothing.
bool FastqRecords::take(const char* text, size_t from, size_t to, bool last) {
  if (stopped_) return false;
  if (from < to && file_.empty) {  // the text's first byte
    file_.empty = false;
    file_.marker_first = text[from] == '@';
  }
  size_t p = from;
  while (p < to) {
    // A refused ordinary_record() has changed no state, so the same line can go on to
    // begin_line().
    if (line_start_ && part_ == Part::between && text[p] == '@' && ordinary_record(text, p, to))
      continue;
    if (line_start_) {
      begin_line(text[p]);
      if (stopped_) return false;
    }
    const char* nl = static_cast<const char*>(std::memchr(text + p, '\n', to - p));
    if (nl) {
      size_t n = size_t(nl - (text + p));
      bool cr = n == 0 && held_cr_;  // a CR LF line end
      if (n > 0 && nl[-1] == '\r') {
        cr = true;
        --n;
      }
      held_cr_ = false;
      piece(text + p, n);
      line_end(cr);
      ++line_;
      line_start_ = true;
      p = size_t(nl - text) + 1;
    } else {
      size_t n = to - p;
      // A CR whose LF begins the next piece, or that ends the text: the line's end.
      if (text[to - 1] == '\r' && (text[to] == '\n' || last)) {
        // For "ACG\r" with the LF in the next piece, n drops from 4 to 3 and the CR is not counted
        // as a base. The next call finds the newline at n == 0 and learns from held_cr_ that the
        // line ended in CR LF.
        held_cr_ = true;
        --n;
      }
      piece(text + p, n);
      line_start_ = false;
      p = to;
    }
    if (stopped_) return false;
  }
  return true;
}

// The usual record, all of it before `to`: a header line, one line of
// bases, a '+' line, and one quality line as long as the bases. Taken whole
// (p moves past it) or not at all, for the line by line reading to take and
// judge.
bool FastqRecords::ordinary_record(const char* text, size_t& p, size_t to) {
  const char* const header = text + p;
  const char* const header_end = static_cast<const char*>(std::memchr(header, '\n', to - p));
  if (!header_end) return false;
  const size_t bases = size_t(header_end - text) + 1;
  if (text[bases] == '@' || text[bases] == '+') return false;  // no line of bases
  // Up to the first line beginning with '@', '>' or '+', or a zero byte.
  const vandu::kernels::BasesRun run = vandu::kernels::active().count_bases_run(text, bases, to);
  // A newline counted within the run means bases over several lines, which are left to the line by
  // line reading.
  if (run.stop + 1 >= to || text[run.stop] != '\n' || text[run.stop + 1] != '+' ||
      run.counts.newlines != 0)
    return false;
  const bool cr = run.stop > bases && text[run.stop - 1] == '\r';
  const size_t length = run.stop - bases - cr;
  const char* const plus = text + run.stop + 1;
  // plus[1] may be the byte at `to`; a newline found there is refused by the next check.
  const char* const plus_end =
      plus[1] == '\n' ? plus + 1
                      : static_cast<const char*>(std::memchr(plus, '\n', size_t(text + to - plus)));
  if (!plus_end || plus_end + 1 >= text + to) return false;
  const char* const quals = plus_end + 1;
  const char* const quals_end =
      static_cast<const char*>(std::memchr(quals, '\n', size_t(text + to - quals)));
  if (!quals_end) return false;
  const size_t qual_count =
      size_t(quals_end - quals) - (quals_end > quals && quals_end[-1] == '\r');
  // A record without bases is refused here because the line by line reading completes it at its
  // '+' line.
  if (qual_count != length || length == 0) return false;
  // The record is accepted from here on, so state may change. Its '@' header also clears the doubt
  // about the record before, as in begin_line().
  suspect_.reset();
  if (keep_names_) {
    const char* name_end = header + 1;
    while (name_end < header_end && *name_end != ' ' && *name_end != '\t') ++name_end;
    if (name_end == header_end && name_end[-1] == '\r' && name_end > header + 1) --name_end;
    name_.assign(header + 1, name_end);
  }
  if (windows_) {
    auto emit = [&](const GcWindow& w) { options_.on_window(window_name(), w); };
    windows_->begin();
    windows_->bases(text + bases, length, emit);
  }
  length_ = int64_t(length);
  gc_ = run.counts.gc;
  at_ = run.counts.at;
  crs_ = cr;
  record_done();
  line_ += 4;
  p = size_t(quals_end - text) + 1;
  return true;
}

// To be called after the last piece. A suspect still held here had no header after it to clear it,
// so its fault is reported.
void FastqRecords::finish() {
  if (stopped_) return;
  if (!line_start_) {  // the last line has no newline
    line_end(held_cr_);
    if (stopped_) return;
  }
  if (part_ == Part::between) {
    if (suspect_) fail(suspect_->line, suspect_->message);
  } else if (part_ == Part::quality && quals_before_at_ >= 0) {
    fail(line_before_at_, has_bases_and_quals(quals_before_at_));  // short, then a header
  } else {
    fail(line_, "the file ends inside record " + quoted_name());
  }
}

void FastqRecords::begin_line(char first) {
  switch (part_) {
    case Part::between:
      line_bytes_ = 0;
      first_of_line_ = first;
      if (first == '@') {
        suspect_.reset();
        part_ = Part::header;
        name_.clear();
        name_done_ = name_cut_ = marker_taken_ = false;
        length_ = gc_ = at_ = crs_ = quals_ = 0;
        quals_before_at_ = -1;
        if (windows_) windows_->begin();
      } else if (first != '\n' && first != '\r') {  // not blank: decided now
        // The first byte is enough to judge a line outside a record: line_end() stops the reading
        // whichever case applies. A line that begins with CR waits for its end, since it may be a
        // blank CR LF line.
        line_bytes_ = 1;
        line_end(false);
      }
      return;
    case Part::sequence:
      if (first == '+') {
        part_ = Part::plus;
      } else if (first == '@') {
        fail(line_, "record " + quoted_name() + " has no '+' line");
      }
      return;
    case Part::quality:
      // '@' is also a quality character, so a later quality line beginning with it may be the next
      // header after too few qualities. The first such place is noted, with the count before it,
      // and judged once the total is known.
      if (first == '@' && !first_quality_line_ && quals_before_at_ < 0) {
        quals_before_at_ = quals_;
        line_before_at_ = line_ - 1;
      }
      return;
    case Part::header:
    case Part::plus: return;  // they end with their line
  }
}

void FastqRecords::piece(const char* p, size_t n) {
  switch (part_) {
    case Part::between: line_bytes_ += int64_t(n); return;
    case Part::header: {
      if (!marker_taken_ && n > 0) {
        marker_taken_ = true;
        ++p;
        --n;
      }
      if (name_done_ || n == 0) return;
      size_t end = 0;
      while (end < n && p[end] != ' ' && p[end] != '\t') ++end;
      // Without a blank or tab in this piece, the name may go on in the next.
      name_done_ = end < n;
      size_t take = end;
      // The cap keeps a long header from growing name_. Since no append passes kMessageName, the
      // subtraction cannot wrap.
      if (!keep_names_ && name_.size() + take > kMessageName) {
        take = kMessageName - name_.size();
        name_done_ = true;
        name_cut_ = true;
      }
      name_.append(p, take);
      return;
    }
    case Part::sequence: {
      const vandu::kernels::TextCounts c = vandu::kernels::active().count_text(p, n);
      gc_ += c.gc;
      at_ += c.at;
      length_ += int64_t(n);
      if (windows_) {
        windows_->bases(p, n, [&](const GcWindow& w) { options_.on_window(window_name(), w); });
      }
      return;
    }
    case Part::plus: return;
    case Part::quality: quals_ += int64_t(n); return;
  }
}

void FastqRecords::line_end(bool cr) {
  switch (part_) {
    case Part::between:
      if (line_bytes_ > 0) {
        // The doubtful '@' line was a header after all. With 10 bases, a quality line of 6 and
        // then "@abc", 6 + 4 matches 10; when a line of bases follows, the fault names the line of
        // 6.
        if (suspect_) {
          fail(suspect_->line, suspect_->message);
        } else if (file_.records > 0) {
          fail(line_, "a line outside any record; records begin with '@'");
        } else if (first_of_line_ == '>') {
          fail(line_, "a FASTA record after blank lines; FASTA text begins with '>'");
        } else {
          stopped_ = true;  // no FASTQ text: no record, no fault
        }
      }
      return;
    case Part::header: part_ = Part::sequence; return;
    case Part::sequence:
      if (cr) ++crs_;
      return;
    case Part::plus:
      part_ = Part::quality;
      first_quality_line_ = true;
      // With no bases there is no quality to wait for. An empty quality line after this is read as
      // a blank line between records.
      if (length_ == 0) record_done();
      return;
    case Part::quality:
      first_quality_line_ = false;
      // A total below length_ falls through both branches, and the next line adds to it.
      if (quals_ > length_) {
        if (quals_before_at_ >= 0)
          fail(line_before_at_, has_bases_and_quals(quals_before_at_));
        else
          fail(line_, has_bases_and_quals(quals_));
      } else if (quals_ == length_) {
        if (quals_before_at_ >= 0)
          suspect_ = Suspect{line_before_at_, has_bases_and_quals(quals_before_at_)};
        record_done();
      }
      return;
  }
}

void FastqRecords::record_done() {
  if (windows_) windows_->end([&](const GcWindow& w) { options_.on_window(window_name(), w); });
  if (options_.on_record) {
    const bool lengths = options_.lengths || windows_;
    // The name is a view of name_, which a later header overwrites, so a callback that keeps it
    // must copy it.
    options_.on_record(GcRecord{keep_names_ ? std::string_view(name_) : std::string_view(),
                                lengths ? length_ : 0, gc_, at_});
  }
  ++file_.records;
  // A base line's CR counts in the file's total but not in the record's length: "ACGT\r\n" adds 5
  // here, with length_ at 4.
  file_.bases += length_ + crs_;
  file_.gc += gc_;
  file_.at += at_;
  part_ = Part::between;
}

// Nothing is thrown: callers must return and test stopped_ before reading on.
void FastqRecords::fail(int64_t line, const std::string& reason) {
  file_.status = GcFile::Status::malformed;
  file_.fault = "line " + std::to_string(line) + ": " + reason;
  stopped_ = true;
}

std::string FastqRecords::quoted_name() const {
  std::string q = "'";
  // Control bytes become '?', so a name cannot break up the message.
  for (const char c : name_) q += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return q + (name_cut_ ? "...'" : "'");
}

std::string FastqRecords::has_bases_and_quals(int64_t quals) const {
  return "record " + quoted_name() + " has " + count_of(length_, "base", "bases") + " and " +
         count_of(quals, "quality character", "quality characters");
}

}  // namespace fastx

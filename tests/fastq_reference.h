// FASTQ read as it is written, over a whole text split into lines first: what
// the streaming reader must find in the same text however it is cut.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fastq_reference {

struct Record {
  std::string name;
  int64_t length = 0, gc = 0, at = 0;
  bool operator==(const Record&) const = default;
};

struct Window {
  std::string name;
  int64_t start = 0, end = 0, gc = 0, at = 0;
  bool operator==(const Window&) const = default;
};

struct Reading {
  std::vector<Record> records;  // the whole records before any fault
  std::vector<Window> windows;  // of those records (meant for texts without a fault)
  int64_t bases = 0;            // their bases with the CRs of CR LF line ends
  std::string fault;            // "line N: REASON"; empty when the text is whole
  bool fastq = true;            // false: its first line that is not blank begins no record
};

// A name as messages show it: control bytes as '?', and cut after `most`
// bytes (names that are not kept are kept that far for messages).
inline std::string quoted_name(const std::string& name, size_t most = std::string::npos) {
  std::string q = "'";
  for (const char c : name.substr(0, most))
    q += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return q + (name.size() > most ? "...'" : "'");
}

inline std::string plural(int64_t n, const std::string& one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// names_kept false: as a reading that hands on no names reads it.
inline Reading read(const std::string& text, int64_t window = 0, int64_t step = 0,
                    bool names_kept = true) {
  const size_t most = names_kept ? std::string::npos : 200;
  struct Line {
    std::string content;  // without its newline, nor the CR of a CR LF
    bool crlf = false;
  };
  std::vector<Line> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t nl = text.find('\n', start);
    Line line;
    line.content = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.content.empty() && line.content.back() == '\r') {  // a CR LF, or the text's end
      line.content.pop_back();
      line.crlf = true;
    }
    lines.push_back(line);
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  const int64_t end_line = 1 + std::count(text.begin(), text.end(), '\n');
  Reading r;
  auto fail = [&](int64_t line, const std::string& reason) {
    r.fault = "line " + std::to_string(line) + ": " + reason;
    return r;
  };
  std::optional<std::pair<int64_t, std::string>> suspect;  // the last record's short qualities
  for (size_t i = 0; i < lines.size();) {
    const std::string& c = lines[i].content;
    if (c.empty()) {
      ++i;
      continue;
    }
    if (c[0] != '@') {
      if (suspect) return fail(suspect->first, suspect->second);
      if (!r.records.empty())
        return fail(int64_t(i) + 1, "a line outside any record; records begin with '@'");
      if (c[0] == '>')
        return fail(int64_t(i) + 1, "a FASTA record after blank lines; FASTA text begins with '>'");
      r.fastq = false;
      return r;
    }
    suspect.reset();
    Record rec;
    rec.name =
        c.substr(1, c.find_first_of(" \t", 1) == std::string::npos ? std::string::npos
                                                                   : c.find_first_of(" \t", 1) - 1);
    std::string seq;
    int64_t crs = 0;
    size_t j = i + 1;
    for (;; ++j) {
      if (j >= lines.size())
        return fail(end_line, "the file ends inside record " + quoted_name(rec.name, most));
      const std::string& s = lines[j].content;
      if (!s.empty() && s[0] == '+') break;
      if (!s.empty() && s[0] == '@')
        return fail(int64_t(j) + 1, "record " + quoted_name(rec.name, most) + " has no '+' line");
      seq += s;
      crs += lines[j].crlf;
    }
    ++j;  // the '+' line
    const int64_t length = int64_t(seq.size());
    auto has = [&](int64_t quals) {
      return "record " + quoted_name(rec.name, most) + " has " + plural(length, "base") + " and " +
             plural(quals, "quality character");
    };
    int64_t quals = 0, before_at = -1, line_before_at = 0;
    for (bool first = true; length > 0; first = false, ++j) {
      if (j >= lines.size()) {
        if (before_at >= 0) return fail(line_before_at, has(before_at));  // short, then a header
        return fail(end_line, "the file ends inside record " + quoted_name(rec.name, most));
      }
      const std::string& q = lines[j].content;
      if (!first && !q.empty() && q[0] == '@' && before_at < 0) {
        before_at = quals;
        line_before_at = int64_t(j);  // the line before it, counted from 1
      }
      quals += int64_t(q.size());
      if (quals > length)
        return before_at >= 0 ? fail(line_before_at, has(before_at))
                              : fail(int64_t(j) + 1, has(quals));
      if (quals == length) {
        if (before_at >= 0) suspect = std::pair{line_before_at, has(before_at)};
        ++j;
        break;
      }
    }
    rec.length = length;
    for (const char b : seq) {
      rec.gc += b == 'G' || b == 'C' || b == 'g' || b == 'c';
      rec.at += b == 'A' || b == 'T' || b == 'a' || b == 't';
    }
    if (window > 0) {
      const int64_t by = step > 0 ? step : window;
      for (int64_t s = 0; s < length; s += by) {
        Window w{rec.name, s, std::min(s + window, length), 0, 0};
        for (int64_t k = w.start; k < w.end; ++k) {
          const char b = seq[size_t(k)];
          w.gc += b == 'G' || b == 'C' || b == 'g' || b == 'c';
          w.at += b == 'A' || b == 'T' || b == 'a' || b == 't';
        }
        r.windows.push_back(w);
      }
    }
    r.bases += length + crs;
    r.records.push_back(rec);
    i = j;
  }
  if (suspect) return fail(suspect->first, suspect->second);
  return r;
}

}  // namespace fastq_reference

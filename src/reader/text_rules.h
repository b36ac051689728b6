// The byte rules that decide what a record is, written once for both
// decoders (in place over a loaded text, and streaming over blocks) and the
// layout walk. Every rule looks only at bytes the caller has: the text is
// followed by a zero byte, and a stream block keeps the byte before its first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fastx {

// '@' begins a FASTQ header, '>' a FASTA header.
inline bool is_marker(char c) { return c == '@' || c == '>'; }

// A record begins at a marker at the start of the text or of a line.
inline bool starts_record(const char* text, size_t p) {
  return is_marker(text[p]) && (p == 0 || text[p - 1] == '\n');
}

// The name is the header up to a blank, a tab, the line end or the zero byte
// that ends the text; after a blank or a tab the rest of the line is the comment.
inline bool is_name_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\0'; }
inline bool starts_comment(char name_end) { return name_end == ' ' || name_end == '\t'; }

// The bases run over lines until a line that begins with '+' or '>' (a line
// that begins with '@' is bases), or up to a zero byte.
inline bool ends_bases(char first_of_line) {
  return first_of_line == '\0' || first_of_line == '+' || first_of_line == '>';
}

// A blank among the 20 bytes from p (looking past line ends, stopping only at
// a zero byte) marks a quality line of numbers.
inline bool quality_line_is_numeric(const char* text, size_t p) {
  for (size_t i = 0; i < 20 && text[p + i] != '\0'; ++i)
    if (text[p + i] == ' ') return true;
  return false;
}

// A quality line whose first byte ends it, or a record without bases, gives
// no value.
inline bool gives_no_quality(char first, int64_t length) {
  return first == '\0' || first == '\n' || length <= 0;
}

// Reading quality values stops when the next byte is a zero byte or a line
// end, or when there are as many values as bases.
inline bool quality_reading_ends(char next, int64_t values, int64_t length) {
  return next == '\0' || values == length || next == '\n';
}

// One byte of a quality line of numbers: a number keeps its first two digits
// after any leading zeros (100 gives 10), and counts once a byte that is no
// digit closes it. Returns true when the byte closes a value.
inline bool numeric_quality_byte(char c, int& value, bool& open) {
  if (c >= '0' && c <= '9') {
    if (value <= 9) {
      value = value * 10 + (c - '0');
      open = true;
    }
    return false;
  }
  if (!open) return false;
  open = false;
  return true;
}

// A FASTQ record is accepted when the line after its quality line begins with
// '@' (or when it fills the last slot of the record array).
inline bool fastq_header_follows(const char* text, size_t p) {
  return text[p] == '\n' && text[p + 1] == '@';
}

}  // namespace fastx

// The detection table: one row per compression, container and content, each
// a test over the first bytes; the first row that holds decides.
#include "input/detect.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "decompress/codecs.h"

namespace vandu::input {
namespace {

using Bytes = const uint8_t*;

uint32_t le16(Bytes p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

bool starts(Bytes p, size_t n, std::string_view magic) {
  return n >= magic.size() && std::memcmp(p, magic.data(), magic.size()) == 0;
}

// ---- compression --------------------------------------------------------

bool gzip_magic(Bytes p, size_t n) { return starts(p, n, "\x1f\x8b"); }
bool bgzf_header(Bytes p, size_t n) { return bgzf_member_size(p, n) > 0; }
bool zstd_magic(Bytes p, size_t n) { return n >= 4 && codecs::zstd_magic_prefix(p, 4); }
bool xz_magic(Bytes p, size_t n) {
  return starts(p, n,
                std::string_view("\xfd"
                                 "7zXZ\0",
                                 6));
}
// "BZh", a byte, then a block's magic (pi) or the end of an empty stream
// (sqrt(pi)).
bool bzip2_start(Bytes p, size_t n) {
  return n >= 10 && starts(p, n, "BZh") &&
         (std::memcmp(p + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 ||
          std::memcmp(p + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0);
}
// The byte is the block size, '1' to '9'.
bool bzip2_magic(Bytes p, size_t n) { return bzip2_start(p, n) && p[3] >= '1' && p[3] <= '9'; }
bool lzma_header(Bytes p, size_t n) { return codecs::lzma_alone_header(p, n); }

struct CompressionRow {
  Compression compression;
  bool (*holds)(Bytes, size_t);
};
// BGZF is a gzip member with its own extra field: before gzip.
constexpr CompressionRow kCompressionRows[] = {
    {Compression::bgzf, bgzf_header},  {Compression::gzip, gzip_magic},
    {Compression::zstd, zstd_magic},   {Compression::xz, xz_magic},
    {Compression::bzip2, bzip2_magic}, {Compression::lzma, lzma_header},
};

// ---- container ----------------------------------------------------------

bool zip_start(Bytes p, size_t n) {
  return n >= 4 && p[0] == 'P' && p[1] == 'K' &&
         ((p[2] == 3 && p[3] == 4) || (p[2] == 5 && p[3] == 6));
}
bool tar_start(Bytes p, size_t n) { return n >= 512 && archives::tar_header(p); }

struct ContainerRow {
  Container container;
  bool (*holds)(Bytes, size_t);
};
constexpr ContainerRow kContainerRows[] = {
    {Container::zip, zip_start},
    {Container::tar, tar_start},
};

// ---- content ------------------------------------------------------------
// The rows follow htslib's own detection in its order, so that an input is
// read as alignments exactly when htslib would read it so. Rows whose
// content is `other` are formats of htslib that are no reads (indexes,
// variants, regions): they end the search as they end htslib's.

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool is_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool text_only(Bytes p, Bytes end) {
  for (; p < end; ++p)
    if (!(*p >= ' ' || *p == '\t' || *p == '\r' || *p == '\n')) return false;
  return true;
}

// A letter of a base as htslib's 4-bit table has one (N and the digits 0-3
// among them; '=' ends the test as no FASTA or FASTQ).
bool base_letter(uint8_t c) {
  return c != 0 && std::strchr("0123=ABCDGHKMNRSTVWYabcdghkmnrstvwy", c) != nullptr;
}

// A first line of text, then a second line of bases only (or no second line).
bool fastaq(Bytes p, size_t n) {
  Bytes end = p + n;
  Bytes eol = static_cast<Bytes>(std::memchr(p, '\n', n));
  if (!text_only(p, eol ? eol : end)) return false;
  if (!eol) return true;
  for (p = eol + 1; p < end && base_letter(*p); ++p)
    if (*p == '=') return false;
  return p == end || *p == '\r' || *p == '\n';
}

// The types of the tab-separated columns of the first line (i: integer, s:
// strand, C: CIGAR, O: optional field, Z: anything), up to `room` - 1 of
// them; -1 at a byte that is no text (a control character or one above
// 127, which htslib reads as a signed char). `complete`: the line (or the room)
// ended within the bytes.
int column_types(char* columns, int room, Bytes p, Bytes end, bool& complete) {
  enum { digit = 1, sign = 2, cigar = 4, other = 8 };
  Bytes field = p;
  unsigned seen = 0;
  int n = 0;
  complete = false;
  for (Bytes s = p; s < end; ++s) {
    if (*s >= ' ' && *s < 0x80) {
      if (is_digit(*s))
        seen |= digit;
      else if ((*s == '+' || *s == '-') && s == field)
        seen |= sign;
      else if (std::strchr("MIDNSHP=XB", *s) && s > field && is_digit(s[-1]))
        seen |= cigar;
      else
        seen |= other;
    } else if (*s == '\t' || *s == '\r' || *s == '\n') {
      const size_t length = size_t(s - field);
      char type = 'Z';
      if (seen == digit || seen == (sign | digit))
        type = 'i';
      else if (seen == (digit | cigar))
        type = 'C';
      else if (length == 1)
        type = field[0] == '*'                                           ? 'C'
               : (field[0] == '+' || field[0] == '-' || field[0] == '.') ? 's'
                                                                         : 'Z';
      else if (length >= 5 && field[2] == ':' && field[4] == ':')
        type = 'O';
      columns[n++] = type;
      if (*s != '\t' || n >= room - 1) {
        complete = true;
        break;
      }
      field = s + 1;
      seen = 0;
    } else {
      return -1;
    }
  }
  columns[n] = '\0';
  return n;
}

// How many of `columns` match `pattern` from its start (Z: anything; '+':
// the rest matches), 0 at a mismatch.
int columns_matching(const char* columns, const char* pattern) {
  int i = 0;
  for (; columns[i] != '\0'; ++i) {
    if (pattern[i] == '+') return i;
    if (!(columns[i] == pattern[i] || pattern[i] == 'Z')) return 0;
  }
  return i;
}

// A SAM line without a header: 11 columns of SAM's types (9 when the line
// is cut short, as for long unmapped reads).
bool headerless_sam(Bytes p, size_t n) {
  char columns[24];
  bool complete = false;
  if (column_types(columns, sizeof columns, p, p + n, complete) <= 0) return false;
  return columns_matching(columns, "ZiZiiCZiiZZOOOOOOOOOOOOOOOOOOOO+") >= 9 + 2 * int(complete);
}

// htslib's reading of a JSON htsget ticket: its key after any white space.
bool htsget_ticket(Bytes p, size_t n) {
  Bytes end = p + n;
  for (const char* key = "{\"htsget\":"; *key;) {
    if (p >= end) return false;
    if (is_space(*p))
      ++p;
    else if (*p != uint8_t(*key))
      return false;
    else
      ++p, ++key;
  }
  return true;
}

bool cram_magic(Bytes p, size_t n) {
  return n >= 6 && starts(p, n, "CRAM") && p[4] >= 1 && p[4] <= 7 && p[5] <= 7;
}
bool bam_magic(Bytes p, size_t n) { return starts(p, n, std::string_view("BAM\1", 4)); }
// Binary magics of htslib's other formats (BAI, BCF, CSI, TBI) all have a
// fourth byte of at most 4.
bool binary_magic(Bytes p, size_t n) { return n >= 4 && p[3] <= 4; }
bool vcf_header(Bytes p, size_t n) { return starts(p, n, "##fileformat=VCF"); }
bool sam_header(Bytes p, size_t n) {
  if (n < 4 || p[0] != '@') return false;
  for (const char* tag : {"@HD\t", "@SQ\t", "@RG\t", "@PG\t", "@CO\t"})
    if (std::memcmp(p, tag, 4) == 0) return true;
  return false;
}
bool d4_magic(Bytes p, size_t n) { return n >= 8 && starts(p, n, "d4\xdd\xdd"); }
bool crypt4gh_magic(Bytes p, size_t n) { return n > 8 && starts(p, n, "crypt4gh"); }
bool fasta_text(Bytes p, size_t n) { return n >= 1 && p[0] == '>' && fastaq(p, n); }
bool fastq_text(Bytes p, size_t n) { return n >= 1 && p[0] == '@' && fastaq(p, n); }

struct ContentRow {
  Content content;
  bool (*holds)(Bytes, size_t);
};
constexpr ContentRow kContentRows[] = {
    {Content::cram, cram_magic},     {Content::bam, bam_magic},
    {Content::other, binary_magic},  {Content::other, vcf_header},
    {Content::sam, sam_header},      {Content::other, d4_magic},
    {Content::other, htsget_ticket}, {Content::other, crypt4gh_magic},
    {Content::fasta, fasta_text},    {Content::fastq, fastq_text},
    {Content::sam, headerless_sam},
};

// The first bytes of text of a gzip member (up to the end of the first
// member) or of an xz stream, from the first kPeekBytes of the input, as
// htslib peeks at them: whatever decodes before the end or a failure.
size_t peek_gzip(Bytes in, size_t n, uint8_t* out, size_t room) {
  z_stream zs{};
  zs.next_in = const_cast<uint8_t*>(in);
  zs.avail_in = uInt(n);
  zs.next_out = out;
  zs.avail_out = uInt(room);
  if (inflateInit2(&zs, 31) != Z_OK) return 0;
  while (zs.total_out < room)
    if (inflate(&zs, Z_SYNC_FLUSH) != Z_OK) break;
  const size_t got = zs.total_out;
  inflateEnd(&zs);
  return got;
}

// -1: the stream fails at once (htslib then tells nothing, not even "empty").
int64_t peek_xz(Bytes in, size_t n, uint8_t* out, size_t room) {
  lzma_stream ls = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&ls, lzma_easy_decoder_memusage(9), 0) != LZMA_OK) return -1;
  ls.next_in = in;
  ls.avail_in = n;
  ls.next_out = out;
  ls.avail_out = room;
  const lzma_ret r = lzma_code(&ls, LZMA_RUN);
  const int64_t got = r == LZMA_OK || r == LZMA_STREAM_END ? int64_t(ls.total_out) : -1;
  lzma_end(&ls);
  return got;
}

Content content_of_bytes(Bytes p, size_t n) {
  n = std::min(n, kContentBytes);
  if (n == 0) return Content::empty;
  for (const ContentRow& row : kContentRows)
    if (row.holds(p, n)) return row.content;
  return Content::other;
}

// The content of the input as htslib tells it: through the text of gzip and
// xz, not at all for bzip2 and zstd (which htslib does not read), from the
// bytes as they are for anything else. htslib's own magic tests decide
// which (bzip2 without the block size's digit, zstd without skippable frames).
Content content_of_input(Bytes p, size_t n) {
  uint8_t text[kContentBytes];
  const size_t peek = std::min(n, kPeekBytes);
  if (gzip_magic(p, n)) return content_of_bytes(text, peek_gzip(p, peek, text, sizeof text));
  if (bzip2_start(p, n)) return p[4] == 0x31 ? Content::other : Content::empty;
  if (xz_magic(p, n)) {
    const int64_t got = peek_xz(p, peek, text, sizeof text);
    return got < 0 ? Content::other : content_of_bytes(text, size_t(got));
  }
  if (starts(p, n, "\x28\xb5\x2f\xfd")) return Content::other;
  return content_of_bytes(p, n);
}

}  // namespace

int64_t bgzf_member_size(const uint8_t* p, size_t n) {
  if ((n > 0 && p[0] != 0x1f) || (n > 1 && p[1] != 0x8b)) return -1;
  if (n < 12) return 0;
  if (p[2] != 8 || !(p[3] & 4)) return -1;
  const size_t xlen = le16(p + 10);
  if (n < 12 + xlen) return 0;
  for (size_t i = 12; i + 4 <= 12 + xlen;) {
    const size_t slen = le16(p + i + 2);
    if (p[i] == 'B' && p[i + 1] == 'C' && slen == 2 && i + 6 <= 12 + xlen) {
      const int64_t size = int64_t(le16(p + i + 4)) + 1;
      return size >= int64_t(12 + xlen + 8) ? size : -1;
    }
    i += 4 + slen;
  }
  return -1;
}

fastx::Compression codec(Compression c) {
  switch (c) {
    case Compression::none: return fastx::Compression::none;
    case Compression::gzip:
    case Compression::bgzf: return fastx::Compression::gzip;
    case Compression::zstd: return fastx::Compression::zstd;
    case Compression::xz: return fastx::Compression::xz;
    case Compression::bzip2: return fastx::Compression::bzip2;
    case Compression::lzma: return fastx::Compression::lzma;
  }
  return fastx::Compression::none;
}

const char* name(Compression c) {
  return c == Compression::bgzf ? "BGZF" : fastx::compression_name(codec(c));
}

const char* name(Content c) {
  switch (c) {
    case Content::empty: return "empty";
    case Content::fasta: return "FASTA";
    case Content::fastq: return "FASTQ";
    case Content::sam: return "SAM";
    case Content::bam: return "BAM";
    case Content::cram: return "CRAM";
    case Content::other: break;
  }
  return "other";
}

Compression compression_of(std::string_view head) {
  const auto* p = reinterpret_cast<Bytes>(head.data());
  for (const CompressionRow& row : kCompressionRows)
    if (row.holds(p, head.size())) return row.compression;
  return Compression::none;
}

Container container_of(std::string_view bytes) {
  const auto* p = reinterpret_cast<Bytes>(bytes.data());
  for (const ContainerRow& row : kContainerRows)
    if (row.holds(p, bytes.size())) return row.container;
  return Container::none;
}

Content content_of_text(std::string_view text) {
  return content_of_bytes(reinterpret_cast<Bytes>(text.data()), text.size());
}

Kind detect(std::string_view head, const TextHead& text, const Ends* ends) {
  Kind kind;
  kind.compression = compression_of(head);
  kind.content = content_of_input(reinterpret_cast<Bytes>(head.data()), head.size());
  kind.container = container_of(head);
  if (kind.container != Container::none || is_alignments(kind.content)) return kind;
  if (text && kind.compression != Compression::none) {
    char decoded[kContainerBytes];
    kind.container = container_of(std::string_view(decoded, text(decoded, sizeof decoded)));
    if (kind.container != Container::none) return kind;
  }
  if (ends && ends->read_at && archives::self_extracting_zip(ends->read_at, ends->size))
    kind.container = Container::zip;
  return kind;
}

}  // namespace vandu::input

// What an input is, told once from its first bytes (and, for a compressed
// stream, the first bytes of its text): its compression, its container, its content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "archive/detect.h"
#include "fast.h"

namespace vandu::input {

enum class Compression { none, gzip, bgzf, zstd, xz, bzip2, lzma };
// tar or zip (archives::Kind: the archives' readers take it as it is).
using Container = archives::Kind;
// SAM, BAM and CRAM as htslib tells them; FASTA and FASTQ as htslib tells
// them too (a first line of text, then bases); other for anything else.
enum class Content { other, empty, fasta, fastq, sam, bam, cram };

struct Kind {
  Compression compression = Compression::none;
  Container container = Container::none;
  Content content = Content::other;
  bool operator==(const Kind&) const = default;
};

// The decoder a compression is read with (BGZF is gzip).
[[nodiscard]] fastx::Compression codec(Compression c);
// "gzip", "BGZF", ..., "SAM", "FASTA", ... ("plain" and "other" for none), as
// the tests and the fuzz targets print a verdict (archives::kind_name names
// containers).
[[nodiscard]] const char* name(Compression c);
[[nodiscard]] const char* name(Content c);
inline bool is_alignments(Content c) {
  return c == Content::sam || c == Content::bam || c == Content::cram;
}

// Bytes of the beginning each row needs to decide: the .lzma header is the
// longest magic; a tar header block is 512 bytes; htslib peeks at 2,048
// compressed bytes and 1,024 bytes of text.
inline constexpr size_t kCompressionBytes = 13;
inline constexpr size_t kContainerBytes = 512;
inline constexpr size_t kContentBytes = 1024;
inline constexpr size_t kPeekBytes = 2048;

// The compression rows alone: the format whose magic bytes begin `head`.
[[nodiscard]] Compression compression_of(std::string_view head);
// The size of the BGZF member at p (n bytes there): the BSIZE of its "BC"
// extra subfield plus one. 0 when more bytes are needed to tell, -1 when the
// bytes are no BGZF member header.
[[nodiscard]] int64_t bgzf_member_size(const uint8_t* p, size_t n);
// The container rows alone: a zip's first local header or end record, or a
// tar header block (ustar, pax, GNU; the old V7 form by every field).
[[nodiscard]] Container container_of(std::string_view bytes);
// The content rows alone, over text that is not compressed (its first
// kContentBytes are looked at).
[[nodiscard]] Content content_of_text(std::string_view text);

// The first n bytes of the input's text when it is compressed (fewer at its
// end or where it fails to decompress), written to dst; 0 when it is not.
using TextHead = std::function<size_t(char* dst, size_t n)>;
// Where the input can be read at any offset (a regular file, an input held
// whole), with its size: a zip after a program is told from its end.
struct Ends {
  archives::ReadAt read_at;
  int64_t size = -1;
};

// The verdict on an input whose first bytes are `head` (at least
// kPeekBytes of it, or all of a shorter input). Content: as htslib tells it
// (gzip and xz through the text of their first 2,048 bytes, zstd and bzip2
// not at all). Container: the head as it is, else (when `text` is given and
// the content is no alignments) the text's first bytes, else (when `ends`
// is given) a self-extracting zip.
[[nodiscard]] Kind detect(std::string_view head, const TextHead& text = {},
                          const Ends* ends = nullptr);

// The verdict on the regular file open on fd (`size` bytes), from its first
// head_bytes (of which detect looks at kPeekBytes at most) and, with
// `archives`, also from the first bytes of its text when it is compressed and
// from its end (a zip after a program). The file's offset is left as it was.
[[nodiscard]] Kind detect_file(int fd, int64_t size, size_t head_bytes = kPeekBytes,
                               bool archives = true);

}  // namespace vandu::input

// The detection table over heads of every format, and both programs agreeing
// on an input whose magic htslib does not take for CRAM, from a file or a pipe.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "input/detect.h"
#include "support.h"

namespace {

using testing_support::bgzf;
using testing_support::bzip2_of;
using testing_support::gzip;
using testing_support::little_endian;
using testing_support::lzma_alone_of;
using testing_support::Output;
using testing_support::run_program;
using testing_support::RunOptions;
using testing_support::TempDir;
using testing_support::xz_of;
using testing_support::zstd_of;
using vandu::input::Compression;
using vandu::input::Container;
using vandu::input::Content;
using vandu::input::Kind;

// A ustar header block naming `name`, its checksum right.
std::string tar_block(const char* name) {
  // The block starts as all zero bytes, so each text field written below ends in NUL without
  // further work. `name` is copied with no bound: it has to stay under 100 bytes, since the mode
  // field starts at offset 100 and would overwrite the rest.
  std::string h(512, '\0');
  std::memcpy(h.data(), name, std::strlen(name));
  std::memcpy(h.data() + 100, "0000644", 7);
  std::memcpy(h.data() + 124, "00000000005", 11);
  h[156] = '0';
  // Six bytes are copied from a five-letter literal, so its terminating NUL goes in too; the ustar
  // magic is "ustar" with that NUL, and the two version digits follow at 263.
  std::memcpy(h.data() + 257, "ustar", 6);
  std::memcpy(h.data() + 263, "00", 2);
  // The checksum is defined over the block with its own eight bytes taken as spaces, so this fill
  // must come after the other fields are set and before the sum.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  // Bytes are added as unsigned, so a name with bytes past 127 would still add to the sum and not
  // subtract from it.
  for (unsigned char c : h) sum += c;
  char digits[8];
  // Six octal digits are enough: 512 bytes of 255 sum to 130560, which is 377000 in octal. The
  // copy below takes the digits and their NUL, seven bytes, and leaves the last of the eight
  // spaces in place, the usual ending of this field.
  std::snprintf(digits, sizeof digits, "%06o", sum);
  std::memcpy(h.data() + 148, digits, 7);
  return h;
}

// A zip of one stored member `name` holding `text`.
std::string zip_of(const std::string& name, const std::string& text) {
  auto u16 = [](uint32_t v) { return little_endian(v, 2); };
  auto u32 = [](uint32_t v) { return little_endian(v, 4); };
  // The fixed part of a local header is 30 bytes, so with the name "a.fa" and the 8 bytes of
  // kFasta this piece is 42 bytes long. Method 0 means stored, which is why the same size is
  // written twice.
  const std::string local = "PK\3\4" + u16(10) + u16(0) + u16(0) + u32(0) + u32(0) +
                            u32(uint32_t(text.size())) + u32(uint32_t(text.size())) +
                            u16(uint16_t(name.size())) + u16(0) + name + text;
  // The directory entry repeats the sizes and ends in the offset of the local header, zero because
  // the member opens the archive. Its fixed part is 46 bytes, 50 with the name "a.fa".
  const std::string entry = "PK\1\2" + u16(10) + u16(10) + u16(0) + u16(0) + u32(0) + u32(0) +
                            u32(uint32_t(text.size())) + u32(uint32_t(text.size())) +
                            u16(uint16_t(name.size())) + u16(0) + u16(0) + u16(0) + u16(0) +
                            u32(0) + u32(0) + name;
  // The end record points back at the directory by size and offset: 50 and 42 in the example
  // above. Its last field is a comment length of zero, so the record is 22 bytes and closes the
  // file, where a search from the end finds it.
  const std::string end = "PK\5\6" + u16(0) + u16(0) + u16(1) + u16(1) +
                          u32(uint32_t(entry.size())) + u32(uint32_t(local.size())) + u16(0);
  return local + entry + end;
}

Kind kind(Compression c, Container k, Content t) { return Kind{c, k, t}; }

struct Head {
  const char* name;
  std::string bytes;
  Kind want;
};

const std::string kSamHeader = "@HD\tVN:1.6\n@SQ\tSN:c\tLN:8\n";
// Eleven tab-separated columns, the least an alignment line has; the ten-column row in heads() is
// this line without its qualities.
const std::string kSamLine = "r1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\n";
const std::string kFasta = ">a\nACGT\n";
const std::string kFastq = "@r\nACGT\n+\nIIII\n";
// The smallest BAM start: the magic, a header text of length zero and a reference count of zero,
// 12 bytes in all.
const std::string kBam = std::string("BAM\1", 4) + little_endian(0, 4) + little_endian(0, 4);

// Each format's magic, and near misses of it.
std::vector<Head> heads() {
  const Kind plain_fasta = kind(Compression::none, Container::none, Content::fasta);
  // Rows with a zero byte inside give the length explicitly: built from the bare literal,
  // "CRAM\3\0rest" would end after five bytes and become the cut-short row. The xz magic is split
  // into two literals because the 7 would otherwise be read as a further digit of the hex escape.
  // Content inside gzip, BGZF and xz is expected from the head alone, while zstd, bzip2 and lzma
  // rows expect `other`.
  return {
      {"empty", "", kind(Compression::none, Container::none, Content::empty)},
      {"fasta", kFasta, plain_fasta},
      {"fastq", kFastq, kind(Compression::none, Container::none, Content::fastq)},
      {"other_text", "hello\x01", kind(Compression::none, Container::none, Content::other)},
      {"fasta_with_sam_columns", ">a\nAC=GT\n",
       kind(Compression::none, Container::none, Content::other)},
      {"sam_header", kSamHeader + kSamLine, kind(Compression::none, Container::none, Content::sam)},
      {"sam_without_header", kSamLine, kind(Compression::none, Container::none, Content::sam)},
      {"sam_line_of_ten_columns", "r1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\n",
       kind(Compression::none, Container::none, Content::other)},
      {"bam", kBam, kind(Compression::none, Container::none, Content::bam)},
      {"bam_in_bgzf", bgzf(kBam), kind(Compression::bgzf, Container::none, Content::bam)},
      {"cram_3_0", std::string("CRAM\3\0rest", 10),
       kind(Compression::none, Container::none, Content::cram)},
      {"cram_7_7", std::string("CRAM\7\7rest", 10),
       kind(Compression::none, Container::none, Content::cram)},
      {"cram_major_8", std::string("CRAM\x08\0rest", 10),
       kind(Compression::none, Container::none, Content::other)},
      {"cram_major_0", std::string("CRAM\0\0rest", 10),
       kind(Compression::none, Container::none, Content::other)},
      {"cram_minor_8", std::string("CRAM\3\x08rest", 10),
       kind(Compression::none, Container::none, Content::other)},
      {"cram_cut_short", std::string("CRAM\3", 5),
       kind(Compression::none, Container::none, Content::other)},
      {"gzip", gzip(kFasta), kind(Compression::gzip, Container::none, Content::fasta)},
      {"gzip_sam", gzip(kSamHeader), kind(Compression::gzip, Container::none, Content::sam)},
      {"bgzf", bgzf(kFasta), kind(Compression::bgzf, Container::none, Content::fasta)},
      {"gzip_cut_to_its_magic", "\x1f\x8b",
       kind(Compression::gzip, Container::none, Content::empty)},
      {"gzip_magic_cut_short", "\x1f", kind(Compression::none, Container::none, Content::other)},
      {"zstd", zstd_of(kFasta), kind(Compression::zstd, Container::none, Content::other)},
      {"zstd_sam_is_not_read_as_sam", zstd_of(kSamHeader),
       kind(Compression::zstd, Container::none, Content::other)},
      {"zstd_magic_cut_short", "\x28\xb5\x2f",
       kind(Compression::none, Container::none, Content::other)},
      {"xz", xz_of(kFasta), kind(Compression::xz, Container::none, Content::fasta)},
      {"xz_sam", xz_of(kSamHeader), kind(Compression::xz, Container::none, Content::sam)},
      {"xz_magic_cut_short",
       std::string("\xfd"
                   "7zXZ",
                   5),
       kind(Compression::none, Container::none, Content::other)},
      {"bzip2", bzip2_of(kFasta), kind(Compression::bzip2, Container::none, Content::other)},
      {"bzip2_magic_cut_short", "BZh91AY&S",
       kind(Compression::none, Container::none, Content::other)},
      {"lzma", lzma_alone_of(kFasta), kind(Compression::lzma, Container::none, Content::other)},
      {"tar", tar_block("g/a.fa") + kFasta,
       kind(Compression::none, Container::tar, Content::other)},
      {"tar_magic_at_the_wrong_place", std::string(">ustar\nACGT\n") + std::string(500, 'A'),
       plain_fasta},
      {"zip", zip_of("a.fa", kFasta), kind(Compression::none, Container::zip, Content::other)},
      {"zip_empty_end_record", std::string("PK\5\6", 4) + std::string(18, '\0'),
       kind(Compression::none, Container::zip, Content::other)},
  };
}

TEST(InputDetection, EachHeadIsToldByItsRows) {
  for (const Head& h : heads()) {
    // Only the head is passed here, with neither a text callback nor an end, so a row must be
    // decided by its bytes alone.
    const Kind got = vandu::input::detect(h.bytes);
    EXPECT_EQ(got, h.want) << h.name << ": " << vandu::input::name(got.compression) << " "
                           << archives::kind_name(got.container) << " "
                           << vandu::input::name(got.content);
  }
}

// A head held in memory, read at offsets as a file is.
archives::ReadAt reading(const std::string& bytes) {
  // The string is captured by reference and must outlive the returned reader.
  return [&bytes](void* dst, size_t n, int64_t at) -> int64_t {
    // The sign is tested first, as the cast would turn a negative offset into a huge one. An
    // offset equal to the size is no error and reads 0 bytes; for 114 bytes, a read of 64 at 100
    // gives 14.
    if (at < 0 || uint64_t(at) > bytes.size()) return -1;
    const size_t got = std::min(n, bytes.size() - size_t(at));
    std::memcpy(dst, bytes.data() + at, got);
    return int64_t(got);
  };
}

// What only the text or the end can tell: a compressed tar, a zip after a
// program; and the text is not looked at for what is not compressed or
// already told.
TEST(InputDetection, TextAndEndTellWhatTheHeadCannot) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;  // what the text callback gives
    bool ends;         // the end can be read
    Kind want;
    bool text_asked;
  };
  const std::string tar = tar_block("g/a.fa") + kFasta;
  const std::string zip = zip_of("a.fa", kFasta);
  // The script is 317 bytes long, so the zip signature is not at the start of the input. The
  // offsets in the zip still count from its own first byte, not from that of the script.
  const std::string stub = "#!/bin/sh\nexit 0\n" + std::string(300, '#');
  // Rows that must not ask for text leave it empty and are held to that by `text_asked`. The last
  // row offers both a tar in the text and a zip at the end, and so fixes which of the two wins.
  const std::vector<Case> cases = {
      {"gzip_tar", gzip(tar), tar, false, kind(Compression::gzip, Container::tar, Content::other),
       true},
      {"zstd_zip", zstd_of(zip), zip, false,
       kind(Compression::zstd, Container::zip, Content::other), true},
      {"gzip_fasta", gzip(kFasta), kFasta, false,
       kind(Compression::gzip, Container::none, Content::fasta), true},
      {"bgzf_bam_is_not_looked_into", bgzf(kBam), "", false,
       kind(Compression::bgzf, Container::none, Content::bam), false},
      {"plain_text_is_not_decompressed", kFasta, "", false,
       kind(Compression::none, Container::none, Content::fasta), false},
      {"self_extracting_zip", stub + zip, "", true,
       kind(Compression::none, Container::zip, Content::other), false},
      {"self_extracting_zip_unseen_without_its_end", stub + zip, "", false,
       kind(Compression::none, Container::none, Content::other), false},
      {"text_before_the_end", gzip(tar) + zip, tar, true,
       kind(Compression::gzip, Container::tar, Content::other), true},
  };
  for (const Case& c : cases) {
    // Reset for each case; the callback below sets it, so it shows whether detect() called for
    // text at all, whatever the result was.
    bool asked = false;
    const vandu::input::TextHead text = [&](char* dst, size_t n) {
      asked = true;
      const size_t got = std::min(n, c.text.size());
      std::memcpy(dst, c.text.data(), got);
      return got;
    };
    // Built for every case but handed over only when the case says the end can be read; a null
    // pointer stands for an input such as a pipe.
    const vandu::input::Ends ends{reading(c.bytes), int64_t(c.bytes.size())};
    EXPECT_EQ(vandu::input::detect(c.bytes, text, c.ends ? &ends : nullptr), c.want) << c.name;
    EXPECT_EQ(asked, c.text_asked) << c.name;
  }
}

// Both programs on one input, from its path and through a pipe: the two ways
// agree, and each program says what it says of any text that is no FASTA.
struct Ran {
  std::string out;
  std::string err;  // with the path as "{path}"
  int status;
  bool operator==(const Ran&) const = default;
};

// A null `piped` runs the program on the path; otherwise the bytes go to its standard input and
// the argument is "-".
Ran run_on(const char* program, const std::string& path, const std::string* piped) {
  RunOptions options;
  options.input = piped;
  const std::string named = piped ? "-" : path;
  Output o = run_program(program, {program, named}, options);
  // The name is replaced only before a colon or a space, so that "-" does not match inside a word:
  // "vandu_gcstat: -: not FASTA" becomes "vandu_gcstat: {path}: not FASTA". The loop ends because
  // the replacement no longer contains the name. Standard output is left as it is.
  for (size_t at; (at = o.err.find(named + ":")) != std::string::npos ||
                  (at = o.err.find(named + " ")) != std::string::npos;)
    o.err.replace(at, named.size(), "{path}");
  return Ran{o.out, o.err, o.status};
}

TEST(InputDetection, BothProgramsAgreeOnCramByItsVersion) {
  const TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    Ran gccount;
    Ran gcstat;
  };
  const std::string table_header = "file\tformat\trecords\tbases\tgc\tat\tgc_percent\n";
  // The explicit 11 keeps the zero byte and what follows it. The expected exit statuses differ
  // between the programs for the first row, and vandu_gcstat prints its table header even when it
  // fails.
  const std::vector<Case> cases = {
      // No CRAM to htslib: text with no record in it, to both.
      {"cram_major_8",
       std::string("CRAM\x08\0rest\n", 11),
       {"Corrupt input file [2].\nerror: no segments found\nCorrupt input file [5].\n"
        "Corrupt input file [6].\nno segments found\nGC content: 0 0 -nan -nan\n",
        "Corrupt input file {path} *dp=>C< [1].\n", 0},
       {table_header, "vandu_gcstat: {path}: not FASTA or FASTQ\n", 1}},
      {"cram_3_0",
       std::string("CRAM\3\0rest\n", 11),
       {"error: CRAM input: its reads are counted by vandu_gcstat\n", "", 1},
       {table_header, "vandu_gcstat: {path}: read error\n", 1}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write(std::string(c.name) + ".bin", c.bytes);
    // The cast gives both list elements one type, without which the loop's list could not be
    // deduced. Both ways are compared with the same expected result, which is what proves that
    // they agree.
    for (const std::string* piped : {static_cast<const std::string*>(nullptr), &c.bytes}) {
      const char* way = piped ? "pipe" : "path";
      EXPECT_EQ(run_on(VANDU_GCCOUNT_BIN, path, piped), c.gccount) << c.name << " " << way;
      EXPECT_EQ(run_on(VANDU_GCSTAT_BIN, path, piped), c.gcstat) << c.name << " " << way;
    }
  }
}

// A compressed tar with a zip after it is told by its text before its end
// (as vandu_gcstat reads it); through a pipe the whole stream is read first,
// and the zip after the gzip member is damage of it.
TEST(InputDetection, ATextIsToldBeforeAnEnd) {
  const TempDir dir;
  // A whole archive this time: a 512-byte header, the 8 data bytes padded with 504 zeros, and the
  // two zero blocks that end a tar, 2048 bytes in all.
  const std::string tar = tar_block("g/a.fa") + kFasta + std::string(512 - kFasta.size(), '\0') +
                          std::string(1024, '\0');
  const std::string bytes = gzip(tar) + zip_of("a.fa", kFasta);
  const std::string path = dir.write("tar_then_zip", bytes);
  EXPECT_EQ(run_on(VANDU_GCCOUNT_BIN, path, nullptr),
            (Ran{"error: tar archive: its members are read by vandu_gcstat\n", "", 1}));
  // Here the two ways are meant to differ, so each has its own expectation; both exit with 1 and
  // only the message tells them apart.
  EXPECT_EQ(run_on(VANDU_GCCOUNT_BIN, path, &bytes), (Ran{"error: corrupt gzip data\n", "", 1}));
}

}  // namespace

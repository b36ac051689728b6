// Zip (and V7 tar) archives read member by member by vandu_gcstat, from the
// file and through a pipe: every member checked against its CRC-32 and
// sizes, damage never passed over in silence, members that fail alone told
// by name while the others go on.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "archive/detect.h"
#include "support.h"

namespace {

using testing_support::little_endian;
using testing_support::slurp;
using testing_support::TempDir;

const std::string kA = ">a\nGGGCCC\n";    // 6 bases, 6 G/C
const std::string kB = ">b\nATGCATGC\n";  // 8 bases, 4 G/C
const std::string kHeader = "file\tformat\trecords\tbases\tgc\tat\tgc_percent\n";
const std::string kRowA = "{a}:a.fa\tFASTA\t1\t6\t6\t0\t100.0000\n";
const std::string kRowB = "{a}:b.fa\tFASTA\t1\t8\t4\t4\t50.0000\n";
const std::string kRowAB = kRowA + kRowB;
const std::string kRowC = "{a}:c.fa\tFASTA\t1\t6\t6\t0\t100.0000\n" + kRowB;

struct Result {
  std::string out, err;
  int status = -1;
};

// vandu_gcstat in `dir` on `file`, or on standard input fed by `cat file |`.
Result gcstat(const TempDir& dir, const std::string& file, bool pipe) {
  const std::string command = "cd '" + dir.path() + "' && " + (pipe ? "cat " + file + " | " : "") +
                              VANDU_GCSTAT_BIN + " " + (pipe ? "-" : file) +
                              " > out 2> err; echo $? > status";
  if (std::system(command.c_str()) != 0) return {};
  return {slurp(dir.path() + "/out"), slurp(dir.path() + "/err"),
          std::stoi(slurp(dir.path() + "/status"))};
}

void shell(const TempDir& dir, const std::string& command) {
  ASSERT_EQ(std::system(("cd '" + dir.path() + "' && " + command).c_str()), 0) << command;
}

std::string crc_of(const std::string& text) {
  return little_endian(
      uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text.data()), unsigned(text.size()))), 4);
}

// A zip made byte by byte: each member's text, its method and compressed
// bytes, and what its headers say.
struct Entry {
  std::string name, text;
  uint16_t method = 0;  // 0: stored, data = text
  std::string data;
  bool descriptor = false;  // sizes and CRC after the data, zeros in the local header
  uint16_t flags = 0;
  std::string crc;        // the CRC recorded, when not the text's
  std::string local_crc;  // the local header's, when not the recorded one
};

Entry member(const std::string& name, const std::string& text, uint16_t method = 0,
             const std::string& data = "", bool descriptor = false) {
  Entry e;
  e.name = name;
  e.text = text;
  e.method = method;
  e.data = data;
  e.descriptor = descriptor;
  return e;
}

// The member with `crc` recorded (and `local` in its local header, when given).
Entry recording(Entry e, const std::string& crc, const std::string& local = "") {
  e.crc = crc;
  e.local_crc = local;
  return e;
}

std::string zip_of(const std::vector<Entry>& entries) {
  std::string out, directory;
  for (const Entry& e : entries) {
    const std::string data = e.method == 0 ? e.text : e.data;
    const std::string crc = e.crc.empty() ? crc_of(e.text) : e.crc;
    const uint16_t flags = e.flags | (e.descriptor ? 8 : 0);
    const std::string sizes =
        little_endian(uint32_t(data.size()), 4) + little_endian(uint32_t(e.text.size()), 4);
    const std::string common = little_endian(20, 2) + little_endian(flags, 2) +
                               little_endian(e.method, 2) + little_endian(0, 2) +
                               little_endian(0x21, 2);
    const uint32_t offset = uint32_t(out.size());
    out += "PK\x03\x04" + common;
    if (e.descriptor)
      out += std::string(12, '\0');
    else
      out += (e.local_crc.empty() ? crc : e.local_crc) + sizes;
    out += little_endian(uint32_t(e.name.size()), 2) + little_endian(0, 2) + e.name + data;
    if (e.descriptor) out += "PK\x07\x08" + crc + sizes;
    directory += "PK\x01\x02" + little_endian(0x031e, 2) + common + crc + sizes +
                 little_endian(uint32_t(e.name.size()), 2) + std::string(8, '\0') +
                 little_endian(0100644u << 16, 4) + little_endian(offset, 4) + e.name;
  }
  const std::string count = little_endian(uint32_t(entries.size()), 2);
  return out + directory + "PK\x05\x06" + std::string(4, '\0') + count + count +
         little_endian(uint32_t(directory.size()), 4) + little_endian(uint32_t(out.size()), 4) +
         little_endian(0, 2);
}

std::string zstd_of(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
  return out;
}

std::string xz_of(const std::string& text) {
  std::string out(text.size() + 1024, '\0');
  size_t at = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                          reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                          reinterpret_cast<uint8_t*>(out.data()), &at, out.size());
  out.resize(at);
  return out;
}

std::string bzip2_of(const std::string& text) {
  std::string out(text.size() + 1024, '\0');
  unsigned n = unsigned(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(text.data()), unsigned(text.size()), 9,
                           0, 0);
  out.resize(n);
  return out;
}

struct ZipCase {
  const char* name;
  // The archive t.zip: made by a shell command in a folder holding a.fa and
  // b.fa, or byte by byte.
  const char* make;
  std::function<std::string()> bytes;
  // What the file and the pipe give ({a}: the archive's name, t.zip or -).
  std::string out, err;
  int status;
  // Where the pipe gives other rows (after the header), messages or status
  // than the file.
  const char* pipe_out = nullptr;
  const char* pipe_err = nullptr;
  int pipe_status = -1;
};

std::string with_archive(std::string text, const std::string& archive) {
  for (size_t at; (at = text.find("{a}")) != std::string::npos;) text.replace(at, 3, archive);
  return text;
}

// Offsets in the zips that zip_of() makes of a.fa then b.fa, both stored.
constexpr size_t kDataA = 30 + 4, kLocalB = kDataA + 10, kDirectory = kLocalB + 30 + 4 + 12;

std::string flipped(std::string zip, size_t at, char to) {
  zip[at] = to;
  return zip;
}

const std::vector<ZipCase> kZipCases = {
    // Members of every method, from a file as written and streamed (data
    // descriptors after each member).
    {"stored_and_deflated", "zip -q -0 t.zip a.fa && zip -q t.zip b.fa", nullptr,
     kHeader + kRowA + kRowB, "", 0},
    {"streamed_deflate", "zip -q - a.fa b.fa | cat > t.zip", nullptr, kHeader + kRowA + kRowB, "",
     0},
    {"streamed_stored", "zip -q -0 - a.fa b.fa | cat > t.zip", nullptr, kHeader + kRowA + kRowB, "",
     0},
    {"streamed_bzip2", "zip -q -Z bzip2 - a.fa b.fa | cat > t.zip", nullptr,
     kHeader + kRowA + kRowB, "", 0},
    {"lzma",
     "python3 -c \"import zipfile; z = zipfile.ZipFile('t.zip', 'w', zipfile.ZIP_LZMA); "
     "z.write('a.fa'); z.write('b.fa')\"",
     nullptr, kHeader + kRowA + kRowB, "", 0},
    {"streamed_lzma_and_bzip2",
     "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.stdout.buffer, 'w'); "
     "z.write('a.fa', compress_type=zipfile.ZIP_LZMA); "
     "z.write('b.fa', compress_type=zipfile.ZIP_BZIP2); z.close()\" | cat > t.zip",
     nullptr, kHeader + kRowA + kRowB, "", 0},
    {"zstd_xz_bzip2_with_descriptors", nullptr,
     [] {
       return zip_of({member("a.fa", kA, 93, zstd_of(kA), true),
                      member("x.fa", kA, 95, xz_of(kA), true),
                      member("b.fa", kB, 12, bzip2_of(kB), true)});
     },
     kHeader + kRowA + "{a}:x.fa\tFASTA\t1\t6\t6\t0\t100.0000\n" + kRowB, "", 0},
    // A folder's entry is passed over, in the stream too.
    {"streamed_with_a_folder", "mkdir d && cp a.fa d/ && zip -q -r - d b.fa | cat > t.zip", nullptr,
     kHeader + "{a}:d/a.fa\tFASTA\t1\t6\t6\t0\t100.0000\n" + kRowB, "", 0},
    // A folder holds no text: an entry marked as one that has some is
    // damaged, never passed over (local headers have no such mark).
    {"folder_mark_on_a_member", nullptr,
     [] {
       return flipped(zip_of({member("a.fa", kA), member("b.fa", kB)}), kDirectory + 38, '\x10');
     },
     kHeader + kRowB, "vandu_gcstat: {a}:a.fa: corrupt zip member\n", 1, kRowAB.c_str(), "", 0},
    // A link is a member holding its target, from the file as in the stream.
    {"link", "ln -s a.fa l.fa && zip -q -y t.zip l.fa b.fa", nullptr, kHeader + kRowB,
     "vandu_gcstat: {a}: warning: members without FASTA or FASTQ text left out: l.fa\n", 0},
    // Bytes after the end record, which unzip passes over too.
    {"bytes_after_the_end", "zip -q t.zip a.fa b.fa && printf 'trailing' >> t.zip", nullptr,
     kHeader + kRowA + kRowB, "", 0},
    // Damaged text: its CRC-32 does not check.
    {"stored_g_turned_f", "zip -q -0 t.zip a.fa b.fa && sed -i 's/GGGCCC/FGGCCC/' t.zip", nullptr,
     kHeader + kRowB, "vandu_gcstat: {a}:a.fa: corrupt zip member\n", 1},
    {"deflate_crc_recorded_wrong", nullptr,
     [] {
       return zip_of(
           {recording(member("a.fa", kA, 8, testing_support::raw_deflate(kA)), crc_of("x")),
            member("b.fa", kB)});
     },
     kHeader + kRowB, "vandu_gcstat: {a}:a.fa: corrupt zip member\n", 1},
    {"streamed_deflate_descriptor_crc_wrong", nullptr,
     [] {
       return zip_of(
           {recording(member("a.fa", kA, 8, testing_support::raw_deflate(kA), true), crc_of("x")),
            member("b.fa", kB, 8, testing_support::raw_deflate(kB), true)});
     },
     kHeader + kRowB, "vandu_gcstat: {a}:a.fa: corrupt zip member\n", 1},
    // From a file the central directory finds the next member; a stream has
    // only the damaged header, and fails there.
    {"second_local_header_damaged", nullptr,
     [] {
       return flipped(zip_of({member("a.fa", kA), member("b.fa", kB)}), kLocalB + 1, 'X');
     },
     kHeader + kRowA, "vandu_gcstat: {a}:b.fa: corrupt zip member\n", 1, nullptr,
     "vandu_gcstat: -: corrupt zip archive\n", 1},
    // Junk between members: the file's offsets are shifted by it (the
    // first member is not where they say), a stream meets it.
    {"junk_between_members", nullptr,
     [] {
       std::string z = zip_of({member("a.fa", kA), member("b.fa", kB)});
       return z.insert(kLocalB, "junk");
     },
     kHeader + kRowB, "vandu_gcstat: {a}:a.fa: corrupt zip member\n", 1, kRowA.c_str(),
     "vandu_gcstat: -: corrupt zip archive\n", 1},
    // The central directory says another CRC than the local header: from a
    // file the member fails; a stream's members, read, fail the archive.
    {"directory_disagrees_with_header", nullptr,
     [] {
       return zip_of({recording(member("a.fa", kA), crc_of("x"), crc_of(kA)), member("b.fa", kB)});
     },
     kHeader + kRowB, "vandu_gcstat: {a}:a.fa: corrupt zip member\n", 1, kRowAB.c_str(),
     "vandu_gcstat: -: corrupt zip archive\n", 1},
    // A local header names another member than its directory entry.
    {"local_name_disagrees_with_directory", nullptr,
     [] {
       return flipped(zip_of({member("a.fa", kA), member("b.fa", kB)}), 30, 'c');
     },
     kHeader + kRowB, "vandu_gcstat: {a}:a.fa: corrupt zip member\n", 1, kRowC.c_str(),
     "vandu_gcstat: -: corrupt zip archive\n", 1},
    {"streamed_descriptor_sizes_wrong", nullptr,
     [] {
       std::string z = zip_of(
           {member("a.fa", kA, 8, testing_support::raw_deflate(kA), true), member("b.fa", kB)});
       const size_t descriptor = z.find("PK\x07\x08");
       return flipped(z, descriptor + 8, 'X');
     },
     kHeader + kRowA + kRowB, "", 0, "", "vandu_gcstat: -:a.fa: corrupt zip archive\n", 1},
    {"cut_inside_second_member", nullptr,
     [] {
       return zip_of({member("a.fa", kA), member("b.fa", kB)}).substr(0, kLocalB + 30 + 4 + 3);
     },
     kHeader, "vandu_gcstat: {a}: corrupt zip archive\n", 1, kRowA.c_str(),
     "vandu_gcstat: -:b.fa: corrupt zip archive\n", 1},
    // Encrypted members fail alone.
    {"encrypted_member", "zip -q -P secret t.zip a.fa && zip -q t.zip b.fa", nullptr,
     kHeader + kRowB, "vandu_gcstat: {a}:a.fa: encrypted zip member\n", 1},
    {"streamed_encrypted", "zip -q -P secret - a.fa b.fa | cat > t.zip", nullptr, kHeader,
     "vandu_gcstat: {a}:a.fa: encrypted zip member\nvandu_gcstat: {a}:b.fa: encrypted zip "
     "member\n",
     1},
    // An archive of no members.
    {"empty", nullptr, [] { return zip_of({}); }, kHeader, "", 0},
};

class ZipMemberCases : public ::testing::TestWithParam<ZipCase> {};

TEST_P(ZipMemberCases, FromFileAndPipe) {
  const ZipCase& c = GetParam();
  TempDir dir;
  dir.write("a.fa", kA);
  dir.write("b.fa", kB);
  if (c.make) shell(dir, c.make);
  if (c.bytes) dir.write("t.zip", c.bytes());
  for (const bool pipe : {false, true}) {
    const Result r = gcstat(dir, "t.zip", pipe);
    const std::string archive = pipe ? "-" : "t.zip";
    const std::string out = pipe && c.pipe_out ? kHeader + c.pipe_out : c.out;
    const std::string err = pipe && c.pipe_err ? c.pipe_err : c.err;
    const int status = pipe && c.pipe_status >= 0 ? c.pipe_status : c.status;
    EXPECT_EQ(r.out, with_archive(out, archive)) << archive;
    EXPECT_EQ(r.err, with_archive(err, archive)) << archive;
    EXPECT_EQ(r.status, status) << archive;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipMemberCases, ::testing::ValuesIn(kZipCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stored member whose sizes follow it ends only at a descriptor that gives
// the CRC and sizes of its bytes: text that looks like one (the right sizes,
// and a wrong CRC or no header after it) is the member's, from a pipe as
// from the file.
TEST(ZipArchives, StoredTextNeverCutAtALookalikeDescriptor) {
  const std::string before = ">a\nGG";
  const std::string sizes =
      little_endian(uint32_t(before.size()), 4) + little_endian(uint32_t(before.size()), 4);
  const std::string texts[] = {
      before + "PK\x07\x08" + crc_of("x") + sizes +
          "PK\x03\x04"
          "CC\n",
      before + "PK\x07\x08" + crc_of(before) + sizes + "CC\n>c\nAT\n",
      before + crc_of(before) + sizes + "CC\n",
  };
  for (const std::string& text : texts) {
    TempDir dir;
    dir.write("plain.fa", text);
    dir.write("t.zip",
              zip_of({member("a.fa", text, 0, "", true), member("b.fa", kB, 0, "", true)}));
    const Result plain = gcstat(dir, "plain.fa", false);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string row = plain.out.substr(plain.out.find("\nplain.fa") + 9);
    for (const bool pipe : {false, true}) {
      const Result r = gcstat(dir, "t.zip", pipe);
      const std::string archive = pipe ? "-" : "t.zip";
      EXPECT_EQ(r.out, with_archive(kHeader + "{a}:a.fa" + row + kRowB, archive)) << archive;
      EXPECT_EQ(r.err, "") << archive;
      EXPECT_EQ(r.status, 0) << archive;
    }
  }
}

// A self-extracting zip (a program before the archive) is read from its
// central directory, whether its offsets count the program (zip -A) or not;
// through a pipe (told by its end, in the bytes held to tell what an input
// is) from its first local header on, its directory checked either way.
TEST(ZipArchives, SelfExtractingFromItsDirectory) {
  TempDir dir;
  dir.write("a.fa", kA);
  dir.write("b.fa", kB);
  dir.write("stub", "#!/bin/sh\necho '>not a sequence'\nexit 0\n" + std::string(600, '\n'));
  shell(dir,
        "zip -q t.zip a.fa b.fa && cat stub t.zip > raw.zip && cp raw.zip adjusted.zip && "
        "zip -q -A adjusted.zip && unzip -tq adjusted.zip > /dev/null");
  for (const std::string file : {"raw.zip", "adjusted.zip"}) {
    for (const bool pipe : {false, true}) {
      const Result r = gcstat(dir, file, pipe);
      const std::string archive = pipe ? "-" : file;
      EXPECT_EQ(r.out, with_archive(kHeader + kRowA + kRowB, archive)) << file << " " << archive;
      EXPECT_EQ(r.err, "") << file << " " << archive;
      EXPECT_EQ(r.status, 0) << file << " " << archive;
    }
  }
}

// Old V7 tar archives, without the ustar magic, are read from a file and a
// pipe, plain or compressed.
TEST(ZipArchives, V7TarMembersRead) {
  TempDir dir;
  dir.write("a.fa", kA);
  dir.write("b.fa", kB);
  shell(dir, "tar --format=v7 -cf t.tar a.fa b.fa && gzip -k t.tar");
  for (const std::string file : {"t.tar", "t.tar.gz"}) {
    for (const bool pipe : {false, true}) {
      const Result r = gcstat(dir, file, pipe);
      const std::string archive = pipe ? "-" : file;
      EXPECT_EQ(r.out, with_archive(kHeader + kRowA + kRowB, archive)) << archive;
      EXPECT_EQ(r.status, 0) << archive;
    }
  }
}

// A V7 header is told by all its fields, not by its checksum alone: a block
// of text is never one, even when it sums right.
TEST(ZipArchives, V7HeaderNeedsEveryField) {
  TempDir dir;
  dir.write("a.fa", kA);
  shell(dir, "tar --format=v7 -cf t.tar a.fa");
  const std::string tar = slurp(dir.path() + "/t.tar").substr(0, 512);
  // The checksum written again for a changed block.
  auto summed = [](std::string block) {
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i)
      sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    block.replace(148, 7, std::string(field, 6) + '\0');
    return block;
  };
  std::string text = ">chr1 a FASTA text\n" + std::string(400, 'A') + "\n";
  text.resize(512, 'C');
  const struct {
    const char* name;
    std::string block;
    archives::Kind kind;
  } cases[] = {
      {"as_written", tar, archives::Kind::tar},
      {"checksum_wrong",
       [&] {
         std::string b = tar;
         b[148] = '7';
         return b;
       }(),
       archives::Kind::none},
      {"text_past_the_link_name", summed([&] {
         std::string b = tar;
         b[400] = 'A';
         return b;
       }()),
       archives::Kind::none},
      {"size_not_octal", summed([&] {
         std::string b = tar;
         b[130] = '9';
         return b;
       }()),
       archives::Kind::none},
      {"unknown_type", summed([&] {
         std::string b = tar;
         b[156] = 'x';
         return b;
       }()),
       archives::Kind::none},
      {"fasta_text_summed", summed(text), archives::Kind::none},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.block.size(), 512u) << c.name;
    EXPECT_EQ(archives::kind_of_bytes(reinterpret_cast<const uint8_t*>(c.block.data()), 512),
              c.kind)
        << c.name;
  }
}

}  // namespace

// Compressed input on the edges of the format: BGZF members that hold no text
// or more than a block, a BSIZE that does not say where a member's data ends,
// a BGZF file cut short, each against the whole-file run (which inflates one
// member after the other, as zcat does); the streaming run on one thread or
// several.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decompress/chunk_source.h"
#include "reader/stages.h"
#include "support.h"
#include "tool/gc_run.h"
#include "whole_reference.h"

using testing_support::bgzf;
using testing_support::bgzf_member;
using testing_support::capture;
using testing_support::gzip_trailer;
using testing_support::Output;
using testing_support::raw_deflate;
using testing_support::run_engine;
using testing_support::run_tool;
using testing_support::TempDir;
using testing_support::with_path;

namespace {

// ---- gzip and BGZF members made byte by byte ----

void put16(std::string& s, uint32_t v) { s += testing_support::little_endian(v, 2); }
void put32(std::string& s, uint32_t v) { s += testing_support::little_endian(v, 4); }

// A gzip member with the optional header fields (FEXTRA, FNAME, FCOMMENT,
// FHCRC) as RFC 1952 lays them out.
struct Fields {
  const std::string* extra = nullptr;
  const std::string* name = nullptr;
  const std::string* comment = nullptr;
  bool header_crc = false;
};

std::string member_header(const Fields& f) {
  const int flags =
      (f.header_crc ? 2 : 0) | (f.extra ? 4 : 0) | (f.name ? 8 : 0) | (f.comment ? 16 : 0);
  std::string h("\x1f\x8b\x08", 3);
  h += char(flags);
  put32(h, 1765800000);
  h += '\0';
  h += '\3';
  if (f.extra) {
    put16(h, uint32_t(f.extra->size()));
    h += *f.extra;
  }
  if (f.name) h += *f.name + std::string(1, '\0');
  if (f.comment) h += *f.comment + std::string(1, '\0');
  if (f.header_crc)
    put16(h, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(h.data()), uInt(h.size()))) & 0xffff);
  return h;
}

std::string gzip_member(const std::string& text, const Fields& f) {
  return member_header(f) + raw_deflate(text) + gzip_trailer(text);
}

// The end-of-file block bgzip writes (an empty member).
const std::string kBgzfEof = bgzf_member("");

// Reads of varied length; with drops, a few have one quality value too many
// and drop.
std::string reads(int count, unsigned seed = 5, bool drops = true) {
  return testing_support::random_reads(count, seed, drops);
}

// ---- runs ----

Output whole(const std::string& text) {
  return capture([&] { testing_support::whole_text_report(text, "in.fq"); });
}

// The streaming run in this process over `bytes` (a memory file), with the
// given threads.
Output streamed(const std::string& bytes, int threads) {
  return testing_support::stream_bytes(bytes, threads);
}

// The whole-file engine's loader over `bytes`: the text, or "" when refused.
std::string loaded(const std::string& bytes, fastx::StreamText::Status* status) {
  const int fd = ::memfd_create("bytes", MFD_CLOEXEC);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::lseek(fd, 0, SEEK_SET);
  fastx::StreamText t = fastx::load_stream(fd, 0);
  ::close(fd);
  *status = t.status;
  if (t.status != fastx::StreamText::Status::ok) return "";
  std::string text(t.text, size_t(t.size));
  fastx::release_stream_text(t);
  return text;
}

void expect_output(const Output& got, const std::string& out, const std::string& err, int status,
                   const std::string& where) {
  EXPECT_EQ(got.out, out) << where;
  EXPECT_EQ(got.err, err) << where;
  EXPECT_EQ(got.status, status) << where;
}

// ---- BGZF-marked input through the tool, both engines ----

struct EdgeCase {
  const char* name;
  std::string bytes;
  std::string out;
  std::string err;  // {path} stands for the path
  int status;
};

const std::string kTwoRecords = ">a\nACGT\n>b\nGG\n";
const std::string kOverBlock = ">a\n" + std::string(size_t(1) << 20, 'A') + "\n>b\nGC\n";
const std::string kExactlyBlock = ">a\n" + std::string((size_t(1) << 20) - 10, 'A') + "\n>b\nGC\n";

const std::vector<EdgeCase> kEdgeCases = {
    // What `bgzip -c </dev/null` followed by `gzip -c` appended gives.
    {"bgzf_eof_block_then_gzip_member", kBgzfEof + testing_support::gzip(kTwoRecords),
     "GC content: 4 6 0.666667 66.666672\n", "", 0},
    {"bgzf_eof_blocks_then_gzip_fastq",
     kBgzfEof + kBgzfEof + testing_support::gzip("@r\nACGT\n+\nIIII\n"),
     "GC content: 2 4 0.500000 50.000000\n", "", 0},
    {"bgzf_eof_block_then_gzip_member_no_marker_first",
     kBgzfEof + testing_support::gzip("x\n>a\nGC\n"),
     "error: no segments found\nCorrupt input file [5].\nno segments found\n"
     "GC content: 0 0 -nan -nan\n",
     "Corrupt input file {path} *dp=>x< [1].\n", 0},
    {"bgzf_member_text_larger_than_a_block", bgzf_member(kOverBlock) + kBgzfEof,
     "GC content: 2 1048578 0.000002 0.000191\n", "", 0},
    {"bgzf_member_text_of_a_whole_block", bgzf_member(kExactlyBlock) + kBgzfEof,
     "GC content: 2 1048568 0.000002 0.000191\n", "", 0},
    {"bgzf_bsize_one_too_large", bgzf_member(">a\nG\n", 1) + kBgzfEof,
     "GC content: 1 1 1.000000 100.000000\n", "", 0},
    {"bgzf_bsize_one_too_small", bgzf_member(">a\nG\n", -1) + kBgzfEof,
     "GC content: 1 1 1.000000 100.000000\n", "", 0},
    {"bgzf_bsize_one_too_small_no_eof_block", bgzf_member(">a\nG\n", -1),
     "GC content: 1 1 1.000000 100.000000\n", "", 0},
    {"bgzf_bsize_spans_two_members",
     bgzf_member(">a\nG\n", int(bgzf_member(">b\nCC\n").size())) + bgzf_member(">b\nCC\n") +
         kBgzfEof,
     "GC content: 3 3 1.000000 100.000000\n", "", 0},
    {"bgzf_eof_blocks_only", kBgzfEof + kBgzfEof,
     "error: no data in file\nerror: no segments found\nerror decodeFastq: no data in file\n"
     "Corrupt input file [5].\nno segments found\nGC content: 0 0 -nan -nan\n",
     std::string("Corrupt input file {path} *dp=>\0< [1].\n", 39), 0},
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class BgzfEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(BgzfEdges, BothEnginesGiveWhatTheSequentialInflateGives) {
  const EdgeCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.write("in.gz", c.bytes);
  expect_output(run_engine(nullptr, path, dir.path()), c.out, with_path(c.err, path), c.status,
                "streaming, file");
  expect_output(run_engine("whole", path, dir.path()), c.out, with_path(c.err, path), c.status,
                "whole-file, file");
  expect_output(run_engine(nullptr, "-", dir.path(), &c.bytes), c.out, with_path(c.err, "-"),
                c.status, "streaming, standard input");
  expect_output(run_engine("whole", "-", dir.path(), &c.bytes), c.out, with_path(c.err, "-"),
                c.status, "whole-file, standard input");
  for (int threads : {1, 2, 3})
    expect_output(streamed(c.bytes, threads), c.out, with_path(c.err, "in.fq"), c.status,
                  "in process, " + std::to_string(threads) + " threads");
  // Told a size far below the input's, the run holds its compressed input in
  // 64 bytes at a time, which no member fits in.
  for (int threads : {1, 2})
    expect_output(testing_support::stream_bytes(c.bytes, threads, 1), c.out,
                  with_path(c.err, "in.fq"), c.status,
                  "in process, told 1 byte, " + std::to_string(threads) + " threads");
}

INSTANTIATE_TEST_SUITE_P(Cases, BgzfEdges, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No text came before the fault: nothing is written to standard error.
TEST(BgzfCut, InsideTheFirstMemberIsTruncatedWithNoFirstByteLine) {
  std::mt19937 rng(3);
  std::string text = ">r1 a first record\n";
  for (int i = 0; i < 60; ++i) text += "ACGT"[rng() % 4];
  text += "\n";
  const std::string bytes = bgzf_member(text) + kBgzfEof;
  const size_t first = bytes.size() - kBgzfEof.size();
  ASSERT_GT(first, 50u);
  TempDir dir;
  for (size_t n : {size_t(2), size_t(9), size_t(12), size_t(17), size_t(18), size_t(19), size_t(20),
                   size_t(30), size_t(40), size_t(50), first - 8, first - 1}) {
    const std::string cut = bytes.substr(0, n);
    const std::string path = dir.write("cut.gz", cut);
    const std::string where = "cut after " + std::to_string(n) + " bytes";
    expect_output(run_engine(nullptr, path, dir.path()), "error: truncated gzip data\n", "", 1,
                  where + ", streaming");
    expect_output(run_engine("whole", path, dir.path()), "error: truncated gzip data\n", "", 1,
                  where + ", whole-file");
    expect_output(run_engine(nullptr, "-", dir.path(), &cut), "error: truncated gzip data\n", "", 1,
                  where + ", standard input");
    for (int threads : {1, 2})
      expect_output(streamed(cut, threads), "error: truncated gzip data\n", "", 1,
                    where + ", in process, " + std::to_string(threads) + " threads");
  }
}

// ---- BGZF members among many: the faulty one anywhere, on any thread count ----

// `text` cut into members of `per_member` bytes, as separate strings.
std::vector<std::string> members_of(const std::string& text, size_t per_member) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < text.size(); at += per_member)
    parts.push_back(text.substr(at, per_member));
  return parts;
}

void expect_like_whole(const std::string& bytes, const std::string& text,
                       const std::string& where) {
  fastx::StreamText::Status status;
  EXPECT_EQ(loaded(bytes, &status), text) << where;
  ASSERT_EQ(status, fastx::StreamText::Status::ok) << where;
  const Output want = whole(text);
  for (int threads : {1, 2, 3})
    expect_output(streamed(bytes, threads), want.out, want.err, 0,
                  where + ", " + std::to_string(threads) + " threads");
}

TEST(StreamBgzfAmongMany, AMemberWhoseBsizeIsWrongIsInflatedInOrderFromThere) {
  const std::string text = reads(20000);  // about 5 MB: seventy members, several jobs
  const std::vector<std::string> parts = members_of(text, 65280);
  ASSERT_GT(parts.size(), 60u);
  for (size_t k : {size_t(0), size_t(15), size_t(16), size_t(40), parts.size() - 2}) {
    // Member k's BSIZE covers member k + 1 as well: the size read at its end
    // is k + 1's, yet its data ends before.
    std::string spans;
    for (size_t i = 0; i < parts.size(); ++i)
      spans += i == k ? bgzf_member(parts[i], int(bgzf_member(parts[i + 1]).size()))
                      : bgzf_member(parts[i]);
    expect_like_whole(spans + kBgzfEof, text, "member " + std::to_string(k) + " spans the next");

    // A short member (its size readable from the wrong place as a small
    // number) with a BSIZE one too small, then the rest.
    std::string small;
    const std::string shortened = parts[k].substr(0, 100);
    for (size_t i = 0; i < parts.size(); ++i)
      small += i == k ? bgzf_member(shortened, -1) : bgzf_member(parts[i]);
    std::string small_text;
    for (size_t i = 0; i < parts.size(); ++i) small_text += i == k ? shortened : parts[i];
    expect_like_whole(small + kBgzfEof, small_text,
                      "member " + std::to_string(k) + " one byte short");
  }
}

TEST(StreamBgzfAmongMany, OtherMembersAndEmptyOnesAnywhereAreInflatedInOrder) {
  const std::string text = reads(12000);
  const std::vector<std::string> parts = members_of(text, 65280);
  ASSERT_GT(parts.size(), 20u);
  expect_like_whole(bgzf(text), text, "BGZF members only");
  for (size_t k : {size_t(0), size_t(3), size_t(16), parts.size() - 1}) {
    // An ordinary gzip member and EOF blocks among the BGZF members.
    std::string mixed;
    for (size_t i = 0; i < parts.size(); ++i)
      mixed +=
          i == k ? kBgzfEof + testing_support::gzip(parts[i]) + kBgzfEof : bgzf_member(parts[i]);
    expect_like_whole(mixed + kBgzfEof, text, "gzip member at " + std::to_string(k));
    // Empty members before each member.
    std::string empties;
    for (size_t i = 0; i < parts.size(); ++i)
      empties += (i <= k ? kBgzfEof + kBgzfEof : "") + bgzf_member(parts[i]);
    expect_like_whole(empties + kBgzfEof, text, "EOF blocks up to " + std::to_string(k));
  }
}

TEST(StreamBgzfAmongMany, AFaultInAnyMemberIsRefusedLikeTheWholeFileRun) {
  const std::string text = reads(12000);
  const std::vector<std::string> parts = members_of(text, 65280);
  for (size_t k : {size_t(0), size_t(5), parts.size() - 1}) {
    std::string bytes;
    size_t at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i == k) at = bytes.size() + 40;
      bytes += bgzf_member(parts[i]);
    }
    bytes += kBgzfEof;
    std::string flipped = bytes;
    flipped[at] = char(flipped[at] ^ 0x55);
    for (int threads : {1, 2, 3}) {
      const std::string where = "member " + std::to_string(k) + ", " + std::to_string(threads);
      const Output o = streamed(flipped, threads);
      EXPECT_EQ(o.out, "error: corrupt gzip data\n") << where;
      EXPECT_EQ(o.status, 1) << where;
      fastx::StreamText::Status status;
      loaded(flipped, &status);
      EXPECT_EQ(status, fastx::StreamText::Status::corrupt_data) << where;
    }
  }
}

// ---- the member header, read by our own code ----

// Feeds `bytes` to a header reader in pieces of `piece` bytes.
fastx::GzipHeader::Result read_header(const std::string& bytes, size_t piece, size_t* used) {
  fastx::GzipHeader h;
  *used = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t at = 0;; at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    size_t took = 0;
    const fastx::GzipHeader::Result r = h.feed(p + at, n, took);
    *used += took;
    if (r != fastx::GzipHeader::Result::more) return r;
    EXPECT_EQ(took, n);
    if (at + n >= bytes.size()) return r;
  }
}

const std::string kName65526(65526, 'n'), kName70000(70000, 'm'),
    kNameMiB((size_t(1) << 20) + 5, 'o'), kExtraMost(65535, 'e'), kComment(100000, 'c'), kEmpty;

TEST(GzipHeaderReader, FieldsOfAnyLengthInPiecesOfAnySize) {
  const std::vector<Fields> headers = {
      {},
      {nullptr, &kEmpty, nullptr, false},
      {&kEmpty, nullptr, nullptr, false},
      {nullptr, &kName65526, nullptr, false},
      {nullptr, &kName70000, nullptr, true},
      {nullptr, &kNameMiB, nullptr, false},
      {&kExtraMost, &kName70000, &kComment, true},
      {&kEmpty, &kEmpty, &kEmpty, true},
  };
  for (size_t i = 0; i < headers.size(); ++i) {
    const std::string header = member_header(headers[i]);
    const std::string bytes = header + "\x4b\x4c";  // the deflate data follows
    for (size_t piece : {size_t(1), size_t(3), size_t(4096), size_t(1) << 30}) {
      size_t used = 0;
      EXPECT_EQ(read_header(bytes, piece, &used), fastx::GzipHeader::Result::done)
          << "header " << i << ", pieces of " << piece;
      EXPECT_EQ(used, header.size()) << "header " << i << ", pieces of " << piece;
      if (piece == 1 || piece == 4096) {  // cut anywhere: more is needed
        const std::string cut = header.substr(0, header.size() * 2 / 3);
        EXPECT_EQ(read_header(cut, piece, &used), fastx::GzipHeader::Result::more) << i;
      }
    }
  }
}

TEST(GzipHeaderReader, WhatNoHeaderHoldsIsBad) {
  std::string bad_crc = member_header({nullptr, &kName70000, nullptr, true});
  bad_crc.back() = char(bad_crc.back() ^ 1);
  std::string reserved = member_header({});
  reserved[3] = char(0x20);
  std::string method = member_header({});
  method[2] = 7;
  for (const std::string& header : {bad_crc, reserved, method, std::string("\x1f\x8c"),
                                    std::string("\x1e"), std::string(1, '\0')})
    for (size_t piece : {size_t(1), size_t(4096)}) {
      size_t used = 0;
      EXPECT_EQ(read_header(header + "rest", piece, &used), fastx::GzipHeader::Result::bad)
          << header.size() << " bytes, pieces of " << piece;
    }
}

// The tool on a FIFO that a thread writes `bytes` into, `piece` bytes at a
// time through a pipe that holds one page, so that reads come in pieces.
Output run_through_fifo(const char* engine, const std::string& bytes, size_t piece) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::signal(SIGPIPE, SIG_IGN);  // a refusal may stop reading early
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the tool
    if (fd < 0) return;
    ::fcntl(fd, F_SETPIPE_SZ, 4096);
    for (size_t at = 0; at < bytes.size(); at += piece)
      if (::write(fd, bytes.data() + at, std::min(piece, bytes.size() - at)) <= 0) break;
    ::close(fd);
  });
  Output o = run_engine(engine, fifo, dir.path());
  writer.join();
  return o;
}

// Both engines, from a file, from standard input and through a FIFO in small
// pieces, print `out` and `err` (which names no path), with `status`.
void expect_everywhere(const std::string& bytes, const std::string& out, const std::string& err,
                       int status, const std::string& where) {
  TempDir dir;
  const std::string path = dir.write("in.gz", bytes);
  for (const char* engine : {static_cast<const char*>(nullptr), "whole"}) {
    const std::string e = std::string(where) + (engine ? ", whole-file" : ", streaming");
    expect_output(run_engine(engine, path, dir.path()), out, err, status, e + ", file");
    expect_output(run_engine(engine, "-", dir.path(), &bytes), out, err, status, e + ", stdin");
    expect_output(run_through_fifo(engine, bytes, 4096), out, err, status,
                  e + ", 4096-byte pieces");
  }
}

const std::string kShort = ">a\nACGT\n";
const std::string kShortReport = "GC content: 2 4 0.500000 50.000000\n";

TEST(GzipLongHeaders, NamesOfAnyLengthThroughAPipeInSmallPieces) {
  for (const std::string* name : {&kName65526, &kName70000, &kNameMiB})
    expect_everywhere(gzip_member(kShort, {nullptr, name, nullptr, false}), kShortReport, "", 0,
                      "name of " + std::to_string(name->size()) + " bytes");
  expect_everywhere(gzip_member(kShort, {&kExtraMost, &kNameMiB, &kComment, true}), kShortReport,
                    "", 0, "every field, header CRC");
  // A longer text after the long header, in two members.
  const std::string text = reads(3000);
  const std::string two =
      gzip_member(text.substr(0, 1000), {nullptr, &kNameMiB, nullptr, false}) +
      gzip_member(text.substr(1000), {&kExtraMost, &kName70000, &kComment, true});
  const Output want = whole(text);
  expect_everywhere(two, want.out, want.err, 0, "two members with long headers");
  std::string bad_crc = gzip_member(kShort, {nullptr, &kName70000, nullptr, true});
  bad_crc[10 + kName70000.size() + 1] ^= 1;
  expect_everywhere(bad_crc, "error: corrupt gzip data\n", "", 1, "header CRC wrong");
  const std::string cut =
      gzip_member(kShort, {nullptr, &kNameMiB, nullptr, false}).substr(0, 500000);
  expect_everywhere(cut, "error: truncated gzip data\n", "", 1, "cut in the name");
}

TEST(GzipPadding, ZeroBytesAfterTheLastMemberAreAcceptedAsGzipDoes) {
  std::string text = reads(300);
  const Output want = whole(text);
  std::string one = testing_support::gzip(text);
  const std::string two = testing_support::gzip(text.substr(0, 5000)) +
                          testing_support::gzip(text.substr(5000), "second.fq");
  for (size_t zeros : {size_t(1), size_t(8), size_t(70000), size_t(3) << 20}) {
    const std::string pad(zeros, '\0');
    const std::string n = std::to_string(zeros) + " zero bytes";
    expect_everywhere(one + pad, want.out, want.err, 0, n + " after one member");
    expect_everywhere(two + pad, want.out, want.err, 0, n + " after two members");
    expect_everywhere(bgzf(text, 4000) + pad, want.out, want.err, 0, n + " after BGZF");
    for (int threads : {1, 2, 3})
      expect_output(streamed(bgzf(text, 4000) + pad, threads), want.out, want.err, 0,
                    n + " after BGZF, " + std::to_string(threads) + " threads");
  }
  // Anything else after the zero bytes, or in place of them, is still refused
  // (a text without drops: no warning comes before the fault).
  const std::string pad(100, '\0');
  text = reads(300, 5, false);
  one = testing_support::gzip(text);
  expect_everywhere(one + pad + "x", "error: corrupt gzip data\n", "", 1, "zeros then a byte");
  expect_everywhere(one + pad + one, "error: corrupt gzip data\n", "", 1, "zeros then a member");
  expect_everywhere(bgzf(text, 4000) + pad + bgzf(text, 4000), "error: corrupt gzip data\n", "", 1,
                    "BGZF, zeros, BGZF");
  expect_everywhere(one + "\x01" + pad, "error: corrupt gzip data\n", "", 1, "a byte then zeros");
}

// ---- BGZF members taken by compressed size and count as well as by text ----

TEST(StreamBgzfBounds, MembersAreTakenByCountAndCompressedSizeToo) {
  std::mt19937 rng(11);
  std::string noise(65280, '\0');
  for (char& c : noise) c = char(rng());
  const std::string full = bgzf_member(noise);  // stored: about 64 KiB compressed
  ASSERT_GT(full.size(), size_t(65000));
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes += kBgzfEof;
  for (int i = 0; i < 40; ++i) bytes += full;
  for (int i = 0; i < 10000; ++i) bytes += kBgzfEof;
  const int fd = ::memfd_create("bgzf", MFD_CLOEXEC);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::lseek(fd, 0, SEEK_SET);
  fastx::ChunkSource source(fd);
  ASSERT_TRUE(source.bgzf());
  size_t members = 0, compressed = 0;
  for (int take = 0; !source.members_ended(); ++take) {
    std::vector<uint8_t> c;
    std::vector<fastx::BgzfMember> m;
    ASSERT_TRUE(source.take_members(c, m, size_t(1) << 20)) << take;
    ASSERT_TRUE(m.size() >= 1 || source.members_ended()) << take;
    EXPECT_LE(m.size(), fastx::ChunkSource::kTakeMembers) << take;
    EXPECT_LE(c.size(), fastx::ChunkSource::kTakeCompressed) << take;
    size_t sum = 0;
    for (const fastx::BgzfMember& one : m) sum += one.compressed;
    EXPECT_EQ(sum, c.size()) << take;
    members += m.size();
    compressed += c.size();
  }
  ::close(fd);
  EXPECT_EQ(members, 20040u);
  EXPECT_EQ(compressed, bytes.size());
}

// The tool on `path` under an address-space limit of `kib` KiB: its standard
// output and its exit status (standard error is dropped).
Output run_limited(const std::string& path, long kib) {
  const std::string cmd = "ulimit -v " + std::to_string(kib) + " && exec '" +
                          testing_support::tool_path() + "' '" + path + "' 2>/dev/null";
  Output o;
  std::FILE* p = ::popen(("bash -c \"" + cmd + "\"").c_str(), "r");
  if (!p) return o;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) o.out.append(buf, n);
  const int status = ::pclose(p);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

TEST(StreamBgzfBounds, EmptyMembersCostNoMoreMemoryThanFullOnes) {
  // 32 MiB of end-of-file blocks, then a member with text: taken by text size
  // alone, they would be one job of all of them (more than 60 MB held).
  std::string bytes;
  bytes.reserve((size_t(32) << 20) + 100);
  while (bytes.size() < (size_t(32) << 20)) bytes += kBgzfEof;
  bytes += bgzf_member(">a\nGC\n") + kBgzfEof;
  TempDir dir;
  const std::string path = dir.write("empty_members.bgz", bytes);
  bytes = std::string();
  for (const char* engine : {static_cast<const char*>(nullptr), "whole"})
    expect_output(run_engine(engine, path, dir.path()), "GC content: 2 2 1.000000 100.000000\n", "",
                  0, engine ? "whole-file" : "streaming");
  if (const char* why = testing_support::address_limits_untestable()) GTEST_SKIP() << why;
  // Taken by text size alone, a job held them all: an abort under this limit.
  const Output o = run_limited(path, 60000);
  EXPECT_EQ(o.out, "GC content: 2 2 1.000000 100.000000\n") << "under ulimit -v 60000";
  EXPECT_EQ(o.status, 0) << "under ulimit -v 60000";
}

}  // namespace

// zstd, xz and bzip2 input: the reader over every input and output room
// (stream and block boundaries at every position of small inputs), streams
// one after another, cut and damaged streams; then both programs and both
// engines end to end against the plain text.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/detect.h"
#include "decompress/codecs.h"
#include "support.h"

using fastx::Compression;
using testing_support::bzip2_of;
using testing_support::Output;
using testing_support::run_engine;
using testing_support::TempDir;
using testing_support::xz_of;
using testing_support::zstd_of;

namespace {

std::string compressed(Compression c, const std::string& text) {
  switch (c) {
    case Compression::zstd: return zstd_of(text);
    case Compression::xz: return xz_of(text);
    case Compression::bzip2: return bzip2_of(text);
    default: return text;
  }
}

// A zstd skippable frame holding `size` bytes.
std::string skippable_frame(uint32_t size) {
  return std::string("\x5a\x2a\x4d\x18", 4) + testing_support::little_endian(size, 4) +
         std::string(size, 's');
}

struct Decoded {
  std::string text;
  codecs::CodecReader::Status status;
};

// Everything the reader gives, `input_room` compressed bytes held at a time,
// at most `out_room` bytes asked for per read; with threads > 1, frames or
// streams several at a time within `limits`.
Decoded decode(Compression c, const std::string& bytes, size_t input_room, size_t out_room,
               unsigned threads = 1, const codecs::UnitLimits& limits = {}) {
  size_t at = 0;
  auto reader = [&](uint8_t* dst, size_t n) -> ssize_t {
    n = std::min(n, bytes.size() - at);
    std::memcpy(dst, bytes.data() + at, n);
    at += n;
    return ssize_t(n);
  };
  codecs::CodecReader r(c, reader, {}, input_room);
  if (threads > 1) r.use_threads(threads, limits);
  Decoded d;
  std::string buf(out_room, '\0');
  for (size_t n; (n = r.read(buf.data(), out_room)) > 0;) d.text.append(buf.data(), n);
  d.status = r.status();
  return d;
}

std::string sample_text(unsigned seed, size_t size) {
  std::mt19937 rng(seed);
  std::string t;
  while (t.size() < size) {
    t += ">r" + std::to_string(t.size()) + "\n";
    for (int i = 0; i < 70; ++i) t += "ACGTacgtN"[rng() % 9];
    t += "\n";
  }
  return t;
}

class Codec : public ::testing::TestWithParam<Compression> {};

TEST_P(Codec, SniffedByMagicBytes) {
  const std::string bytes = compressed(GetParam(), sample_text(1, 100));
  EXPECT_EQ(codecs::sniff(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
            GetParam());
  const std::string text = sample_text(1, 100);
  EXPECT_EQ(codecs::sniff(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
            Compression::none);
}

// Streams one after another read as one text, whatever the rooms.
TEST_P(Codec, ConcatenatedStreamsAtEveryRoom) {
  const std::string a = sample_text(2, 3000), b = sample_text(3, 50);
  std::string bytes = compressed(GetParam(), a) + compressed(GetParam(), b);
  if (GetParam() == Compression::zstd)  // skippable frames anywhere are passed over
    bytes = skippable_frame(5) + compressed(GetParam(), a) + skippable_frame(0) +
            compressed(GetParam(), b) + skippable_frame(3);
  if (GetParam() == Compression::xz)  // stream padding between streams
    bytes = compressed(GetParam(), a) + std::string(8, '\0') + compressed(GetParam(), b);
  for (const size_t input_room : {size_t(1), size_t(2), size_t(7), size_t(64), size_t(1) << 16})
    for (const size_t out_room : {size_t(1), size_t(13), size_t(4096)}) {
      const Decoded d = decode(GetParam(), bytes, input_room, out_room);
      EXPECT_EQ(d.status, codecs::CodecReader::Status::ok) << input_room << " " << out_room;
      EXPECT_TRUE(d.text == a + b) << input_room << " " << out_room;
    }
}

// A stream cut at any byte is truncated, but for a cut just after a whole
// stream, which is a whole input.
TEST_P(Codec, CutAtEveryByte) {
  const std::string a = sample_text(4, 200), b = sample_text(5, 100);
  const std::string first = compressed(GetParam(), a);
  const std::string bytes = first + compressed(GetParam(), b);
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    const Decoded d = decode(GetParam(), bytes.substr(0, cut), 16, 64);
    if (cut == first.size()) {
      EXPECT_EQ(d.status, codecs::CodecReader::Status::ok) << cut;
      EXPECT_TRUE(d.text == a) << cut;
    } else {
      EXPECT_NE(d.status, codecs::CodecReader::Status::ok) << cut;
    }
  }
}

// A changed byte anywhere never gives another text as if it were whole.
TEST_P(Codec, DamageNeverPassesForText) {
  const std::string a = sample_text(6, 300);
  const std::string bytes = compressed(GetParam(), a);
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string bad = bytes;
    bad[at] = char(bad[at] ^ 0x21);
    const Decoded d = decode(GetParam(), bad, 32, 100);
    if (d.status == codecs::CodecReader::Status::ok) {
      EXPECT_TRUE(d.text == a) << at;
    }
  }
}

// Inputs of many frames or streams read on threads give what the reader
// gives one frame after the other: the same verdict, whole, cut at any byte,
// damaged anywhere, and with limits that take some frames whole and not
// others; and the same text when the input is whole. (How much text comes
// before a failure depends on how much input the decoder was handed at once,
// one frame after the other too.)
TEST_P(Codec, FramesOnThreadsGiveTheSequentialText) {
  if (GetParam() == Compression::xz) GTEST_SKIP() << "xz blocks are liblzma's own threads";
  std::string bytes;
  for (int i = 0; i < 9; ++i) {
    bytes += compressed(GetParam(), sample_text(20 + unsigned(i), size_t(i % 3) * 700 + 1));
    if (GetParam() == Compression::zstd && i % 4 == 1) bytes += skippable_frame(unsigned(i));
  }
  bytes += compressed(GetParam(), "");  // an empty stream
  const Decoded whole = decode(GetParam(), bytes, 64, 1000);
  ASSERT_EQ(whole.status, codecs::CodecReader::Status::ok);
  struct Setting {
    unsigned threads;
    codecs::UnitLimits limits;
    size_t input_room;
  };
  const Setting settings[] = {
      {2, {}, 1 << 16},         // every frame taken whole
      {3, {400, 4096}, 7},      // the larger frames (and all after them) one after the other
      {2, {1 << 16, 300}, 64},  // frames of long text likewise
  };
  for (Setting s : settings) {
    s.limits.zstd_threads_from = 2;  // on two threads too
    const auto check = [&](const std::string& input, const std::string& what) {
      const Decoded want = decode(GetParam(), input, 64, 1000);
      const Decoded got = decode(GetParam(), input, s.input_room, 1000, s.threads, s.limits);
      EXPECT_EQ(got.status, want.status) << what << " threads " << s.threads;
      if (want.status == codecs::CodecReader::Status::ok) {
        EXPECT_TRUE(got.text == want.text) << what << " threads " << s.threads;
      }
    };
    check(bytes, "whole");
    for (size_t cut = 1; cut < bytes.size(); cut += 1 + cut / 50)
      check(bytes.substr(0, cut), "cut at " + std::to_string(cut));
    for (size_t at = 0; at < bytes.size(); at += 1 + at / 40) {
      std::string bad = bytes;
      bad[at] = char(bad[at] ^ 0x44);
      check(bad, "damaged at " + std::to_string(at));
    }
    check(bytes + "trailing bytes", "trailing bytes");
  }
}

// What follows a whole zstd frame gets one verdict whatever the rooms and
// threads: the library decodes its pre-1.0 frame formats only when such a
// frame's first bytes reach it in one piece, so they are refused.
TEST(ZstdFrames, WhatFollowsAFrameHasOneVerdict) {
  using Status = codecs::CodecReader::Status;
  struct Case {
    const char* what;
    std::string after;
    Status want;
  };
  const Case cases[] = {
      {"a frame of the 0.6 format",
       std::string("\x26\xb5\x2f\xfd\xcf\x7c\xff\xff\xff\xff\xff\xff\xff\xff\x00\x06", 16),
       Status::corrupt_data},
      {"a cut magic number", std::string("\x28\xb5", 2), Status::truncated_data},
      {"a cut skippable magic number", std::string("\x5e\x2a\x4d", 3), Status::truncated_data},
      {"a byte no magic number begins with", std::string("\x26", 1), Status::corrupt_data},
  };
  const std::string a = sample_text(30, 500);
  // The frame of an empty raw block is the one fuzzing found the fault after.
  for (const std::string& frame :
       {zstd_of(a), std::string("\x28\xb5\x2f\xfd\x00\x00\x01\x00\x00", 9)})
    for (const Case& c : cases)
      for (const size_t input_room : {size_t(1), size_t(3), size_t(64), size_t(1) << 16})
        for (const unsigned threads : {1u, 2u}) {
          codecs::UnitLimits limits;
          limits.zstd_threads_from = 2;
          const Decoded d =
              decode(Compression::zstd, frame + c.after, input_room, 4096, threads, limits);
          EXPECT_EQ(d.status, c.want)
              << c.what << ", room " << input_room << ", threads " << threads;
        }
}

// Frames that libzstd decodes one way in one pass and another in pieces,
// read at every input room, on one thread or two: each gets one verdict.
// - a header that continues with bytes that also read as a skippable
//   frame's magic number (content size 0x184D + 256): libzstd, handed the
//   header in pieces, looked for the whole frame past its start and took
//   those bytes for a skippable frame, losing the text;
// - a frame that gives 19 bytes where its header states 256, its last block
//   empty: in pieces the library does not check the size;
// - a frame asking for a 256 MiB window, past the largest taken, with 256
//   bytes of text: in one pass the library does not check the window;
// - a frame of content size 0 whose last block is an empty compressed block,
//   which the library refuses in one pass and takes for the frame's end in
//   pieces (as its pieces are what every read here gets).
TEST(ZstdFrames, OneVerdictInOnePassAndInPieces) {
  using Status = codecs::CodecReader::Status;
  const auto bytes_of = [](std::initializer_list<uint8_t> b) {
    return std::string(b.begin(), b.end());
  };
  const std::string after = zstd_of(">t\nAAAA\n");
  struct Case {
    const char* name;
    std::string frame;
    Status want;
    std::string text;  // of the frame, when whole
  };
  const Case cases[] = {
      {"skippable look", bytes_of({0x28, 0xb5, 0x2f, 0xfd, 0x50, 0x2a, 0x4d, 0x18, 0x14, 0x00, 0x00,
                                   0x00, 0x00, 0x18, 0x00, 0x00, 0x3e, 0x73, 0x0a, 0x4a, 0xca, 0x00,
                                   0x47, 0x14, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x0a}),
       Status::ok, ">s\n" + std::string(0x184d + 256 - 4, 'G') + "\n"},
      {"text shorter than stated",
       bytes_of({0x28, 0xb5, 0x2f, 0xfd, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                 0x00, 0x00, 0x00, 0x9a, 0x00, 0x00, 0x61, 0x01, 0x00, 0x00}),
       Status::corrupt_data, ""},
      {"window past the largest",
       bytes_of({0x28, 0xb5, 0x2f, 0xfd, 0x40, 0x90, 0x00, 0x00, 0x01, 0x08, 0x00}) +
           std::string(256, 'A'),
       Status::corrupt_data, ""},
      {"empty compressed last block",
       bytes_of({0x28, 0xb5, 0x2f, 0xfd, 0xa0, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00}),
       Status::ok, ""},
  };
  codecs::UnitLimits limits;
  limits.zstd_threads_from = 2;
  for (const Case& c : cases)
    for (size_t input_room = 1; input_room <= 64; input_room += input_room < 10 ? 1 : 9)
      for (const size_t out_room : {size_t(7), size_t(1) << 16})
        for (const unsigned threads : {1u, 2u}) {
          const Decoded d =
              decode(Compression::zstd, c.frame + after, input_room, out_room, threads, limits);
          const std::string where = std::string(c.name) + ", room " + std::to_string(input_room) +
                                    ", out room " + std::to_string(out_room) + ", threads " +
                                    std::to_string(threads);
          EXPECT_EQ(d.status, c.want) << where;
          if (c.want == Status::ok) {
            EXPECT_TRUE(d.text == c.text + ">t\nAAAA\n")
                << where << ": " << d.text.size() << " bytes";
          }
        }
}

INSTANTIATE_TEST_SUITE_P(Formats, Codec,
                         ::testing::Values(Compression::zstd, Compression::xz, Compression::bzip2),
                         [](const auto& info) {
                           return std::string(fastx::compression_name(info.param));
                         });

// ---- end to end: both engines, from a file and from standard input ----

struct EndToEnd {
  const char* name;
  const char* suffix;
  std::string (*make)(const std::string& text);
};

std::string two_streams(Compression c, const std::string& text) {
  const size_t half = text.size() / 2;
  return compressed(c, text.substr(0, half)) + compressed(c, text.substr(half));
}

const std::vector<EndToEnd> kEndToEnd = {
    {"zstd", "zst", [](const std::string& t) { return zstd_of(t); }},
    {"zstd_two_frames", "zst",
     [](const std::string& t) { return two_streams(Compression::zstd, t); }},
    {"xz", "xz", [](const std::string& t) { return xz_of(t); }},
    {"xz_two_streams", "xz", [](const std::string& t) { return two_streams(Compression::xz, t); }},
    {"bzip2", "bz2", [](const std::string& t) { return bzip2_of(t); }},
    {"bzip2_two_streams", "bz2",
     [](const std::string& t) { return two_streams(Compression::bzip2, t); }},
};

class CompressedInput : public ::testing::TestWithParam<EndToEnd> {};

TEST_P(CompressedInput, SameReportAsThePlainText) {
  TempDir dir;
  for (const std::string& text :
       {testing_support::slurp(testing_support::data_path("sample.fa")),
        testing_support::random_reads(3000, 11), std::string("@r\nACGT\n+\nIIII\n")}) {
    const std::string plain = dir.write("plain.txt", text);
    const std::string bytes = GetParam().make(text);
    const std::string packed = dir.write(std::string("in.") + GetParam().suffix, bytes);
    for (const char* engine : {static_cast<const char*>(nullptr), "whole"}) {
      const Output want = run_engine(engine, plain, dir.path());
      const Output from_file = run_engine(engine, packed, dir.path());
      EXPECT_EQ(from_file.out, want.out);
      EXPECT_EQ(from_file.status, want.status);
      const Output from_stdin = run_engine(engine, "-", dir.path(), &bytes);
      EXPECT_EQ(from_stdin.status, want.status);
      EXPECT_EQ(from_stdin.out.substr(from_stdin.out.rfind("GC content")),
                want.out.substr(want.out.rfind("GC content")));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CompressedInput, ::testing::ValuesIn(kEndToEnd),
                         [](const auto& info) { return std::string(info.param.name); });

// A tar header block: name, the ustar magic, and the checksum written as tar
// writes it (six octal digits, NUL, space), or `checksum_delta` off.
std::string tar_header(const char* magic, int checksum_delta = 0) {
  std::string h(512, '\0');
  std::memcpy(h.data(), "g/a.fa", 6);
  std::memcpy(h.data() + 257, magic, std::strlen(magic));
  std::memset(h.data() + 148, ' ', 8);
  int sum = 0;
  for (unsigned char c : h) sum += c;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06o", sum + checksum_delta);
  std::memcpy(h.data() + 148, digits, 7);
  return h;
}

TEST(ArchiveKind, ToldFromTheFirstBytes) {
  using archives::Kind;
  const std::pair<std::string, Kind> cases[] = {
      {tar_header("ustar"), Kind::tar},                  // POSIX and pax
      {tar_header("ustar  "), Kind::tar},                // GNU
      {tar_header("ustar", 1), Kind::none},              // a wrong checksum
      {tar_header("ustar").substr(0, 511), Kind::none},  // short of a block
      {tar_header("ustbr"), Kind::none},                 // no magic (old tar is not read)
      {std::string("PK\3\4rest", 8), Kind::zip},         // a member's local header
      {std::string("PK\5\6", 4) + std::string(18, '\0'), Kind::zip},  // an empty zip
      {"PK\1\2", Kind::none},
      {">ustar\nACGT\n", Kind::none},
      {"", Kind::none},
  };
  for (const auto& [bytes, kind] : cases)
    EXPECT_EQ(archives::kind_of_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              kind)
        << bytes.substr(0, 12);
}

}  // namespace

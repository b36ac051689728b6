// Damaged inputs of many zstd frames, xz blocks and bzip2 streams get the
// verdict of the one-thread read on every thread count: through the reader
// (the ring's own limits, and limits that leave frames to the sequential
// read halfway) and through both programs, their processors limited by the
// affinity mask they inherit. Then the legacy .lzma format: told by its
// header, read by both programs and both engines.
#include <gtest/gtest.h>
#include <lzma.h>
#include <sched.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decompress/codecs.h"
#include "support.h"

using fastx::Compression;
using Status = codecs::CodecReader::Status;
using testing_support::Output;
using testing_support::TempDir;

namespace {

std::string reads_text(unsigned seed, size_t size) {
  std::mt19937 rng(seed);
  std::string t;
  while (t.size() < size) {
    t += ">r" + std::to_string(t.size()) + "\n";
    for (int i = 0; i < 60; ++i) t += "ACGTTGCAacgtN"[rng() % 13];
    t += "\n";
  }
  return t;
}

// One zstd frame stating its size, with a checksum, in blocks of at most
// 1 KiB (the smallest window), so that a frame of a few KiB has several.
std::string zstd_frame(const std::string& text) { return testing_support::zstd_of(text, 10); }

// A zstd frame with its stated text size changed by `delta` (the frame of
// zstd_frame, which states it in 2 bytes, less 256, after the window byte).
std::string zstd_misstated(const std::string& text, int delta) {
  std::string f = zstd_frame(text);
  EXPECT_EQ(uint8_t(f[4]) >> 6, 1) << "a 2-byte size";
  const int stated = int(uint8_t(f[6]) | uint8_t(f[7]) << 8) + delta;
  f[6] = char(stated & 0xff);
  f[7] = char(stated >> 8);
  return f;
}

std::string skippable(uint32_t size) {
  return std::string("\x50\x2a\x4d\x18", 4) + testing_support::little_endian(size, 4) +
         std::string(size, 'k');
}

// One xz stream of blocks of 2 KiB of text, each stating its sizes (as
// xz -T writes them), so that the blocks decode on threads.
std::string xz_blocks(const std::string& text) {
  return testing_support::xz_of(text, {.preset = 1, .block_size = 2048});
}

std::string bzip2_stream(const std::string& text) { return testing_support::bzip2_of(text, 1); }

std::string lzma_alone(const std::string& text) { return testing_support::lzma_alone_of(text, 6); }

std::string flipped(std::string bytes, size_t at, char mask = 0x10) {
  bytes.at(at) = char(bytes.at(at) ^ mask);
  return bytes;
}

struct Decoded {
  std::string text;
  Status status;
  bool operator==(const Decoded&) const = default;
};

// What the reader gives as the tool reads it: input held as for a file of
// its size, on `threads` threads within `limits`.
Decoded decode(Compression c, const std::string& bytes, unsigned threads,
               const codecs::UnitLimits& limits = {}) {
  size_t at = 0;
  auto input = [&](uint8_t* dst, size_t n) -> ssize_t {
    n = std::min(n, bytes.size() - at);
    std::memcpy(dst, bytes.data() + at, n);
    at += n;
    return ssize_t(n);
  };
  codecs::CodecReader reader(c, input, {}, std::clamp<size_t>(bytes.size(), 64, size_t(1) << 20));
  reader.use_threads(threads, limits);
  Decoded d;
  std::string buffer(size_t(1) << 16, '\0');
  for (size_t n; (n = reader.read(buffer.data(), buffer.size())) > 0;)
    d.text.append(buffer.data(), n);
  d.status = reader.status();
  return d;
}

struct Case {
  std::string name;
  Compression format;
  std::string bytes;
};

// Inputs of three or more frames, blocks or streams, whole and damaged in
// the second or third.
std::vector<Case> damaged_inputs() {
  std::vector<Case> cases;
  const std::string a = reads_text(1, 3000), b = reads_text(2, 5000), c = reads_text(3, 2500);
  cases.push_back({"the fuzzing find: a frame whose one block gives more than it states, cut",
                   Compression::zstd,
                   std::string("\x28\xb5\x2f\xfd\x00\x40\x01\x00\x00\x28\xb5\x2f\xfd\x50\x2a\x14"
                               "\x00\x4a\xca\x00\x00",
                               21)});
  // The same frame of a 256 KiB window, then a frame of one segment stating
  // 100 bytes whose two blocks give 80 each: the second does not fit the
  // buffer of a fresh decoder, and fits that of one that decoded the first.
  cases.push_back({"a frame of one segment whose blocks give more than it states, cut",
                   Compression::zstd,
                   std::string("\x28\xb5\x2f\xfd\x00\x40\x01\x00\x00\x28\xb5\x2f\xfd\x20\x64"
                               "\x82\x02\x00\x41\x82\x02\x00\x43",
                               23)});
  {
    const std::string fa = zstd_frame(a), fb = zstd_frame(b), fc = zstd_frame(c);
    const std::string skip = skippable(40);
    const std::string whole = fa + fb + skip + fc;
    const size_t b0 = fa.size(), s0 = b0 + fb.size(), c0 = s0 + skip.size();
    const Compression z = Compression::zstd;
    cases.push_back({"zstd whole", z, whole});
    cases.push_back({"zstd cut in the 2nd frame's header", z, whole.substr(0, b0 + 6)});
    cases.push_back({"zstd cut in the 2nd frame's blocks", z, whole.substr(0, b0 + fb.size() / 2)});
    cases.push_back({"zstd cut in the 2nd frame's checksum", z, whole.substr(0, s0 - 2)});
    cases.push_back({"zstd cut in the 3rd frame", z, whole.substr(0, c0 + fc.size() / 3)});
    cases.push_back({"zstd skippable frame cut short", z, whole.substr(0, s0 + 20)});
    cases.push_back({"zstd skippable frame's size cut", z, whole.substr(0, s0 + 6)});
    cases.push_back(
        {"zstd flipped in the 2nd frame's blocks", z, flipped(whole, b0 + fb.size() / 2)});
    cases.push_back(
        {"zstd flipped in the 2nd frame's block header", z, flipped(whole, b0 + 8, 0x7)});
    cases.push_back({"zstd bad checksum in the 2nd frame", z, flipped(whole, s0 - 1)});
    cases.push_back({"zstd flipped in the 3rd frame's header", z, flipped(whole, c0 + 4, 0x08)});
    cases.push_back(
        {"zstd flipped in the 3rd frame's blocks", z, flipped(whole, c0 + fc.size() / 2)});
    cases.push_back(
        {"zstd 2nd frame states less than it holds", z, fa + zstd_misstated(b, -700) + skip + fc});
    cases.push_back(
        {"zstd 2nd frame states more than it holds", z, fa + zstd_misstated(b, 700) + skip + fc});
    cases.push_back({"zstd bytes after the last frame", z, whole + "zz"});
  }
  {
    const std::string first = xz_blocks(a + b), second = xz_blocks(c);
    const std::string whole = first + second;
    const Compression x = Compression::xz;
    cases.push_back({"xz whole", x, whole});
    cases.push_back({"xz cut in the 2nd block", x, whole.substr(0, first.size() / 3)});
    cases.push_back({"xz cut in the index", x, whole.substr(0, first.size() - 20)});
    cases.push_back({"xz cut in the 2nd stream", x, whole.substr(0, first.size() + 100)});
    cases.push_back({"xz flipped in the 2nd block", x, flipped(whole, first.size() / 3)});
    cases.push_back({"xz flipped in the 3rd block", x, flipped(whole, first.size() / 2)});
    cases.push_back({"xz flipped in the index", x, flipped(whole, first.size() - 16)});
    cases.push_back({"xz bytes after the last stream", x, whole + "xx"});
  }
  {
    const std::string sa = bzip2_stream(a), sb = bzip2_stream(b), sc = bzip2_stream(c);
    const std::string whole = sa + sb + sc;
    const size_t b0 = sa.size(), c0 = b0 + sb.size();
    const Compression z = Compression::bzip2;
    cases.push_back({"bzip2 whole", z, whole});
    cases.push_back({"bzip2 cut in the 2nd stream", z, whole.substr(0, b0 + sb.size() / 2)});
    cases.push_back({"bzip2 cut in the 2nd stream's header", z, whole.substr(0, b0 + 5)});
    cases.push_back({"bzip2 cut in the 3rd stream", z, whole.substr(0, c0 + sc.size() - 3)});
    cases.push_back({"bzip2 flipped in the 2nd stream", z, flipped(whole, b0 + sb.size() / 2)});
    cases.push_back({"bzip2 bad checksum of the 2nd stream", z, flipped(whole, c0 - 3)});
    cases.push_back({"bzip2 flipped in the 3rd stream's header", z, flipped(whole, c0 + 3, 0x40)});
    cases.push_back({"bzip2 bytes after the last stream", z, whole + "bb"});
  }
  return cases;
}

// The reader on as many threads as the machine has processors (and past
// that, at least four: the ring starts at three), against one thread.
unsigned most_threads() { return unsigned(std::max(fastx::processors_available(), 4)); }

TEST(CodecVerdicts, EveryThreadCountGivesTheOneThreadVerdictAndText) {
  codecs::UnitLimits small;  // frames past 2 KiB of input are left to the sequential read
  small.max_unit = 2048;
  small.max_text = 6000;
  small.zstd_threads_from = 2;
  for (const Case& c : damaged_inputs()) {
    const Decoded want = decode(c.format, c.bytes, 1);
    if (c.name.find("whole") != std::string::npos) {
      EXPECT_EQ(want.status, Status::ok) << c.name;
    } else {
      EXPECT_NE(want.status, Status::ok) << c.name;
    }
    for (unsigned threads = 2; threads <= most_threads(); ++threads) {
      EXPECT_TRUE(decode(c.format, c.bytes, threads) == want) << c.name << ", threads " << threads;
      EXPECT_TRUE(decode(c.format, c.bytes, threads, small) == want)
          << c.name << ", threads " << threads << ", small limits";
    }
  }
}

// The find of the fuzzing campaign: the first frame ends, the second's one
// block gives 6473 bytes where its header states 276, and the input ends
// before the frame does. One thread found it cut short; the frame decoded
// alone (on the ring, or as the first frame of an input) in a buffer the
// size it states was refused as corrupt.
TEST(CodecVerdicts, FrameGivingMoreThanItStatesIsJudgedAloneAsAfterAFrame) {
  const std::vector<Case> cases = damaged_inputs();
  const Decoded after_a_frame = decode(Compression::zstd, cases[0].bytes, 1);
  EXPECT_EQ(after_a_frame.status, Status::truncated_data);
  EXPECT_EQ(after_a_frame.text, std::string(6473, '\0'));
  EXPECT_TRUE(decode(Compression::zstd, cases[0].bytes.substr(9), 1) == after_a_frame);
  EXPECT_TRUE(decode(Compression::zstd, cases[0].bytes, 3) == after_a_frame);
  // One segment: its window is the size it states, and its second block
  // has no room in it.
  const Decoded one_segment = decode(Compression::zstd, cases[1].bytes, 1);
  EXPECT_EQ(one_segment.status, Status::corrupt_data);
  EXPECT_TRUE(decode(Compression::zstd, cases[1].bytes.substr(9), 1) == one_segment);
}

// Cut and damaged at every few bytes, each format on every thread count.
TEST(CodecVerdicts, CutAndFlippedAnywhereOnEveryThreadCount) {
  for (const Case& c : damaged_inputs()) {
    if (c.name.find("whole") == std::string::npos) continue;
    const size_t step = c.bytes.size() / 25 + 1;
    for (size_t at = 1; at < c.bytes.size(); at += step)
      for (const std::string& bad : {c.bytes.substr(0, at), flipped(c.bytes, at, 0x21)}) {
        const Decoded want = decode(c.format, bad, 1);
        for (unsigned threads = 2; threads <= most_threads(); threads += 1 + threads / 4)
          EXPECT_TRUE(decode(c.format, bad, threads) == want)
              << c.name << " damaged at " << at << ", threads " << threads;
      }
  }
}

// Runs `program` on `path` in `cwd` on the first `processors` processors
// the test may run on (the child inherits this thread's affinity mask).
Output run_on(const char* program, const std::string& path, const std::string& cwd,
              int processors) {
  cpu_set_t allowed, first;
  CPU_ZERO(&allowed);
  CPU_ZERO(&first);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) ADD_FAILURE() << "sched_getaffinity";
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &first);
      ++taken;
    }
  if (sched_setaffinity(0, sizeof first, &first) != 0) ADD_FAILURE() << "sched_setaffinity";
  testing_support::RunOptions options;
  options.cwd = cwd;
  options.must_start = false;
  const Output o = testing_support::run_program(program, {program, path}, options);
  if (sched_setaffinity(0, sizeof allowed, &allowed) != 0) ADD_FAILURE() << "sched_setaffinity";
  if (o.status == -1) ADD_FAILURE() << "cannot start " << program;
  return o;
}

TEST(CodecVerdicts, BothProgramsSayTheSameOnEveryProcessorCount) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int processors = CPU_COUNT(&allowed);
  TempDir dir;
  for (const Case& c : damaged_inputs()) {
    const std::string path = dir.write("in", c.bytes);
    for (const char* program : {VANDU_GCCOUNT_BIN, VANDU_GCSTAT_BIN}) {
      const Output want = run_on(program, "in", dir.path(), 1);
      if (c.name.find("whole") != std::string::npos) {
        EXPECT_EQ(want.status, 0) << c.name << " " << program;
      } else {
        EXPECT_EQ(want.status, 1) << c.name << " " << program << ": " << want.out << want.err;
      }
      for (int n = 2; n <= processors; ++n) {
        const Output got = run_on(program, "in", dir.path(), n);
        EXPECT_EQ(got.out, want.out) << c.name << " " << program << " on " << n;
        EXPECT_EQ(got.err, want.err) << c.name << " " << program << " on " << n;
        EXPECT_EQ(got.status, want.status) << c.name << " " << program << " on " << n;
      }
    }
  }
}

// ---- the legacy .lzma format ----

std::string header_of(std::initializer_list<int> bytes) {
  std::string h;
  for (int b : bytes) h += char(b);
  return h;
}

// Its 13 header bytes: properties, dictionary size (little-endian), text
// size (little-endian, all bits set when unknown).
std::string lzma_header(int props, uint32_t dictionary, uint64_t size) {
  std::string h(1, char(props));
  for (int i = 0; i < 4; ++i) h += char(dictionary >> (8 * i) & 0xff);
  for (int i = 0; i < 8; ++i) h += char(size >> (8 * i) & 0xff);
  return h;
}

TEST(LzmaAlone, ToldByItsHeaderAlone) {
  const uint64_t unknown = UINT64_MAX;
  const struct {
    const char* what;
    std::string head;
    Compression want;
  } cases[] = {
      {"what xz --format=lzma writes", lzma_header(0x5d, 8 << 20, unknown), Compression::lzma},
      {"-0 of lzma: 256 KiB", lzma_header(0x5d, 256 << 10, unknown), Compression::lzma},
      {"a known size", lzma_header(0x5d, 1 << 16, 12345), Compression::lzma},
      {"2^n + 2^(n-1)", lzma_header(0x5d, 3 << 20, unknown), Compression::lzma},
      {"the smallest dictionary", lzma_header(0x5d, 4096, unknown), Compression::lzma},
      {"lc 0, lp 4, pb 4", lzma_header(216, 1 << 20, unknown), Compression::lzma},
      {"properties 225", lzma_header(225, 1 << 20, unknown), Compression::none},
      {"lc 4, lp 1: lc + lp past 4", lzma_header(103, 1 << 20, unknown), Compression::none},
      {"'@' (lc 1, lp 2, pb 1)", lzma_header('@', 1 << 20, unknown), Compression::none},
      {"'>'", lzma_header('>', 1 << 20, unknown), Compression::none},
      {"a dictionary of 5 MiB", lzma_header(0x5d, 5 << 20, unknown), Compression::none},
      {"a dictionary under 4 KiB", lzma_header(0x5d, 2048, unknown), Compression::none},
      {"no dictionary", lzma_header(0x5d, 0, unknown), Compression::none},
      {"a size of 2^48", lzma_header(0x5d, 1 << 20, uint64_t(1) << 48), Compression::none},
      {"12 bytes", lzma_header(0x5d, 1 << 20, unknown).substr(0, 12), Compression::none},
      {"FASTQ", "@r1\nACGTACGTACGT\n+\nIIIIIIIIIIII\n", Compression::none},
      {"FASTA", ">r1\nACGTACGTACGT\n", Compression::none},
      {"'@', then a 1 MiB dictionary", header_of({'@', 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       Compression::none},
      {"gzip", header_of({0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}), Compression::gzip},
      {"zstd", header_of({0x28, 0xb5, 0x2f, 0xfd, 0, 0x40, 1, 0, 0, 0, 0, 0, 0}),
       Compression::zstd},
      {"xz", header_of({0xfd, '7', 'z', 'X', 'Z', 0, 0, 4, 0xe6, 0xd6, 0xb4, 0x46, 2}),
       Compression::xz},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codecs::sniff(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size()), c.want)
        << c.what;
  }
  // What the library's own encoder writes, whatever the preset.
  for (uint32_t preset : {0u, 1u, 6u, 9u}) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, preset);
    lzma_stream s = LZMA_STREAM_INIT;
    ASSERT_EQ(lzma_alone_encoder(&s, &options), LZMA_OK);
    uint8_t out[64];
    s.next_out = out;
    s.avail_out = sizeof out;
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    EXPECT_EQ(codecs::sniff(out, sizeof out - s.avail_out), Compression::lzma) << preset;
    lzma_end(&s);
  }
}

// Cut anywhere, it is truncated; with a byte after its end, corrupt (as the
// xz command finds both); whole, its text, at every input room.
TEST(LzmaAlone, CutAndTrailingBytesInTheReader) {
  const std::string text = reads_text(7, 3000), bytes = lzma_alone(text);
  const Decoded whole = decode(Compression::lzma, bytes, 1);
  EXPECT_EQ(whole.status, Status::ok);
  EXPECT_TRUE(whole.text == text);
  EXPECT_TRUE(decode(Compression::lzma, bytes, 4) == whole) << "no threads of its own";
  for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 30)
    EXPECT_EQ(decode(Compression::lzma, bytes.substr(0, cut), 1).status, Status::truncated_data)
        << cut;
  EXPECT_EQ(decode(Compression::lzma, bytes + bytes, 1).status, Status::corrupt_data);
  EXPECT_EQ(decode(Compression::lzma, bytes + '\0', 1).status, Status::corrupt_data);
}

Output run_gcstat_on(const std::string& path, const std::string& cwd) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) ADD_FAILURE() << "sched_getaffinity";
  return run_on(VANDU_GCSTAT_BIN, path, cwd, CPU_COUNT(&allowed));
}

TEST(LzmaAlone, BothProgramsAndEnginesReadIt) {
  const std::string text = testing_support::random_reads(400, 5);
  const std::string good = lzma_alone(text);
  struct Row {
    const char* what;
    std::string plain;  // the text whose report is wanted; null: the failure below
    std::string bytes;
    const char* failure;  // the line both programs end with
  };
  const Row rows[] = {
      {"good", text, good, nullptr},
      {"empty text", "", lzma_alone(""), nullptr},
      {"FASTA", ">a\nACGTNNGC\n", lzma_alone(">a\nACGTNNGC\n"), nullptr},
      {"truncated", "", good.substr(0, good.size() / 2), "truncated lzma data"},
      {"truncated in the end marker", "", good.substr(0, good.size() - 2), "truncated lzma data"},
      {"flipped", "", flipped(good, 20), "corrupt lzma data"},
      {"two one after the other", "", good + good, "corrupt lzma data"},
  };
  TempDir plain_dir, packed_dir;
  for (const Row& r : rows) {
    const std::string packed = packed_dir.write("in", r.bytes);
    plain_dir.write("in", r.plain);
    for (const char* engine : {static_cast<const char*>(nullptr), "whole"}) {
      const Output got = testing_support::run_engine(engine, "in", packed_dir.path());
      const Output from_stdin =
          testing_support::run_engine(engine, "-", packed_dir.path(), &r.bytes);
      if (r.failure) {
        EXPECT_EQ(got.out, std::string("error: ") + r.failure + "\n") << r.what;
        EXPECT_EQ(got.status, 1) << r.what;
        EXPECT_EQ(from_stdin.out, got.out) << r.what;
        EXPECT_EQ(from_stdin.status, 1) << r.what;
        continue;
      }
      const Output want = testing_support::run_engine(engine, "in", plain_dir.path());
      EXPECT_EQ(got.out, want.out) << r.what << " " << (engine ? engine : "stream");
      EXPECT_EQ(got.err, want.err) << r.what;
      EXPECT_EQ(got.status, want.status) << r.what;
      EXPECT_EQ(from_stdin.out, want.out) << r.what;
      EXPECT_EQ(from_stdin.status, want.status) << r.what;
    }
    const Output got = run_gcstat_on("in", packed_dir.path());
    if (r.failure) {
      EXPECT_EQ(got.err, std::string("vandu_gcstat: in: ") + r.failure + "\n") << r.what;
      EXPECT_EQ(got.status, 1) << r.what;
    } else {
      const Output want = run_gcstat_on("in", plain_dir.path());
      EXPECT_EQ(got.out, want.out) << r.what;
      EXPECT_EQ(got.err, want.err) << r.what;
      EXPECT_EQ(got.status, want.status) << r.what;
    }
  }
}

}  // namespace

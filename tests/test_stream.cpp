// The streaming run against the whole-file run on the same text: standard
// output, standard error and status, with chunk boundaries at every position.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "stream/block_pipeline.h"
#include "stream/helper_threads.h"
#include "support.h"
#include "tool/gc_run.h"
#include "whole_reference.h"

using testing_support::capture;
using testing_support::Output;

namespace {

Output whole(const std::string& text) {
  return capture([&] { testing_support::whole_text_report(text, "in.fq"); });
}

// The streaming run over `text` in blocks of `block_sizes` bytes in turn, on
// one thread or with the reading thread beside it.
// With a limit, the file is taken to have been measured at that size.
Output streamed(const std::string& text, const std::vector<size_t>& block_sizes, int threads = 1,
                int64_t limit = -1) {
  const int fd = ::memfd_create("text", MFD_CLOEXEC);
  EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  int status = -1;
  vandu::tool::StreamOptions options;
  options.threads = threads;
  options.block_sizes = &block_sizes;
  options.limit = limit;
  Output o = capture(
      [&] { status = vandu::tool::run_streaming(fd, "in.fq", int64_t(text.size()), options); });
  ::close(fd);
  o.status = status;
  return o;
}

void expect_same(const Output& got, const Output& want, const std::string& where) {
  EXPECT_EQ(got.out, want.out) << where;
  EXPECT_EQ(got.err, want.err) << where;
  EXPECT_EQ(got.status, 0) << where;
}

// A regular file is read as far as it was measured: bytes written after that
// are not read, and a file that gives fewer bytes is taken as zero bytes up to
// that size, with the short-read messages of both layout checks.
struct LimitCase {
  const char* name;
  std::string text;
  int64_t limit;
  std::string out;
  std::string err;
};

const std::vector<LimitCase> kLimitCases = {
    {"grown_since_measured_only_the_measured_bytes", ">a\nGC\n>b\nAAAA\n", 6,
     "GC content: 2 2 1.000000 100.000000\n", ""},
    {"shrunk_header_line_no_longer_ends_the_text", ">a\n", 5,
     "error: file is too small\nin.fq\nerror: file is too small\nGC content: 0 0 -nan -nan\n", ""},
    {"shrunk_bases_end_at_the_zero_bytes", ">a\nGC\n", 300,
     "error: file is too small\nin.fq\nerror: file is too small\n"
     "GC content: 2 2 1.000000 100.000000\n",
     ""},
    {"emptied_since_measured", "", 3,
     "error: file is too small\nerror: no segments found\nin.fq\nerror: file is too small\n"
     "Corrupt input file [5].\nno segments found\nGC content: 0 0 -nan -nan\n",
     std::string("Corrupt input file in.fq *dp=>\0< [1].\n", 38)},
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class Limit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limit, TheFileIsReadAsFarAsItWasMeasured) {
  const LimitCase& c = GetParam();
  for (const std::vector<size_t>& sizes : {std::vector<size_t>{}, {1}, {2, 3}, {7}})
    for (int threads : {1, 2}) {
      const Output o = streamed(c.text, sizes, threads, c.limit);
      const std::string where = "blocks " + std::to_string(sizes.empty() ? 0 : sizes[0]) +
                                ", threads " + std::to_string(threads);
      EXPECT_EQ(o.out, c.out) << where;
      EXPECT_EQ(o.err, c.err) << where;
      EXPECT_EQ(o.status, 0) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Limit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct CountCase {
  const char* name;
  std::string text;
};

// Texts where what decoding keeps depends on the layout count, which is known
// only at the end of the text.
const std::vector<CountCase> kCountCases = {
    {"consecutive_headers_count_fewer_than_decoded", ">a\n>b\nAC\n>c\nGT\n"},
    {"many_consecutive_headers", ">a\n>b\n>c\n>d\nAC\n>e\n>f\nGT\n>g\nT\n"},
    {"fasta_header_after_a_plus_line", ">a\nAC\n+x\n>b\nGG\n>c\nT\n"},
    {"fastq_last_record_without_following_header", "@r1\nACGT\n+\nIIII\n@r2\nAC\n+\nII\n"},
    {"fastq_unterminated_last_record", "@r1\nACGT\n+\nIIII\n@r2\nAC\n+\nII"},
    {"long_quality_line_drops_both", "@r1\nACGT\n+\nIIIIII\n@r2\nAC\n+\nII\n"},
    {"header_with_extra_marker_moves_the_last_slot", "@r1 x@y\nACGT\n+\nIIII\n@r2\nAC\n+\nII\n"},
    {"drop_before_the_last_slot_and_at_it",
     "@a\nAC\n+\nIIII\n@b\nGG\n+\nII\n@c\nTT\n+\nIIIII\n@d\nCC\n+\nI\n"},
    {"record_ended_by_fasta_header_in_fastq", "@r1\nACGT\n>x\nGG\n@r2\nAC\n+\nII\n"},
    {"quality_line_starting_with_at", "@a\nAC\n+\n@I\n@b\nGG\n+\nII\n"},
    {"numeric_quals_across_lines",
     "@r1\nACG\n+\n40 40 40 \n@r2\nAC\n+\nII\n@r3\nACGTACGTAC\n+\nIIIIIIIIII\n@r4 x:y\nAC\n+\nII\n"},
    {"numeric_quals_stop_early", "@r1\nACG\n+\n100 007 123 5\n@r2\nAC\n+\nII\n"},
    {"numeric_two_blanks", "@r1\nACG\n+\n40 40 40  \n@r2\nAC\n+\nII\n"},
    {"plus_line_last", "@a\nAC\n+\n"},
    {"header_line_last", "@a\nAC\n+\nII\n@b\n"},
    {"fasta_at_line_among_bases", ">a\nAC\n@x\nGG\n>b\nTT\n"},
    {"fasta_plus_line_junk", ">a\nAC\n+junk\nGG\n>b\nTT\n"},
    {"first_line_no_header", "x\n>a\nAC\n"},
    {"zero_bytes_inside", std::string("@a\nAC\0GT\n+\nII\n@b\0\nGG\n+\nI\0I\n@c\nT\n", 32)},
    {"crlf", "@r1\r\nACGT\r\n+\r\nIIII\r\n@r2\r\nAC\r\n+\r\nII\r\n"},
    {"plus_line_repeats_the_name",
     "@r1\nACGT\n+r1\nIIII\n@r2\nAC\n+r2\nII\n@r3\nGGC\n+r3\nIII\n@r4\nTA\n+r4\nII\n"
     "@r5\nCCCG\n+r5\nIIII\n@r6\nA\n+r6\nI\n"},
    {"empty", ""},
    {"one_newline", "\n"},
    {"marker_only", "@"},
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class CountDependent : public ::testing::TestWithParam<CountCase> {};

// The streaming run keeps a tail of a few dozen bytes back from every chunk,
// so a short text never meets a boundary by itself: a record of the same kind
// in front puts the boundaries inside the text under test.
std::string padded(const std::string& text) {
  if (text.empty()) return text;
  if (text[0] == '@')
    return "@pad\n" + std::string(70, 'A') + "\n+\n" + std::string(70, 'I') + "\n" + text;
  if (text[0] == '>') return ">pad\n" + std::string(70, 'C') + "\n" + text;
  return std::string(80, 'x') + "\n" + text;
}

TEST_P(CountDependent, EveryChunkBoundaryGivesTheWholeFileOutput) {
  for (const std::string& text : {GetParam().text, padded(GetParam().text)}) {
    const Output want = whole(text);
    for (size_t k = 0; k <= text.size(); ++k)
      expect_same(
          streamed(text, {k, size_t(1) << 20}), want,
          "boundary after " + std::to_string(k) + " bytes of " + std::to_string(text.size()));
    expect_same(streamed(text, {1}), want, "one byte at a time");
    expect_same(streamed(text, {1}, 2), want, "one byte at a time, two threads");
    expect_same(streamed(text, {1}, 2, int64_t(text.size())), want,
                "one byte at a time, two threads reading at the blocks' places");
    expect_same(streamed(text, {3, 1, 2}, 3, int64_t(text.size())), want,
                "blocks of 3, 1 and 2 bytes, three threads reading at the blocks' places");
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, CountDependent, ::testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Random texts from the bytes that steer the reader, in random chunk sizes.
TEST(StreamDifferential, RandomTextsInRandomChunksGiveTheWholeFileOutput) {
  const std::string alphabet = std::string("@>+\nACgtN IR09\t\r") + std::string(1, '\0');
  std::mt19937 rng(20261215);
  for (int round = 0; round < 300; ++round) {
    std::uniform_int_distribution<size_t> length(0, 1500), pick(0, alphabet.size() - 1);
    std::string text(length(rng), ' ');
    // Skewed alphabets give long bases, long quality lines or many headers.
    const size_t favourite = pick(rng);
    for (char& c : text) c = alphabet[rng() % 3 == 0 ? favourite : pick(rng)];
    if (rng() % 2) text.insert(0, 1, rng() % 2 ? '@' : '>');
    std::vector<size_t> sizes;
    for (int i = 0; i < 8; ++i) sizes.push_back(1 + rng() % 200);
    const Output want = whole(text);
    expect_same(streamed(text, sizes), want, "round " + std::to_string(round));
    expect_same(streamed(text, sizes, 2), want, "round " + std::to_string(round) + ", two threads");
    expect_same(streamed(text, sizes, 2, int64_t(text.size())), want,
                "round " + std::to_string(round) + ", two threads reading at the blocks' places");
  }
}

// Reads of varied length, a few of them with one quality value too many, so
// that records are dropped all along the text.
std::string reads(int count) { return testing_support::random_reads(count, 7, true, " x"); }

// A compressed text streamed from a memory file, with the given threads.
Output streamed_bytes(const std::string& bytes, int threads) {
  return testing_support::stream_bytes(bytes, threads);
}

// BGZF members inflate on several threads; what is printed, and where a fault
// stops the run, must not depend on it.
// Reads and archives that come through a pipe are told by their text's
// first bytes: the refusal is the run's only line wherever the blocks
// begin, and nothing is printed before it. A text that only begins like one
// is counted as the whole-file run counts it, and damage in the compressed
// input is told before the refusal.
TEST(StreamRefusals, ToldFromTheFirstBytesOfTheText) {
  testing_support::TempDir dir;
  dir.write("s.fa", ">r1\nACGT\n");
  ASSERT_EQ(std::system(("cd '" + dir.path() + "' && tar cf a.tar s.fa").c_str()), 0);
  const std::string tar = testing_support::slurp(dir.path() + "/a.tar");
  std::string gzip_cut = testing_support::gzip(tar + std::string(4000, 'A'));
  gzip_cut.resize(gzip_cut.size() - 12);
  const std::string kBam = "error: BAM input: its reads are counted by vandu_gcstat\n";
  const std::string kTar = "error: tar archive: its members are read by vandu_gcstat\n";
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;  // "": the text is counted
  };
  const Case cases[] = {
      {"tar", tar, kTar},
      {"bam", std::string("BAM\1\x10\0\0\0@HD\tVN:1.6\n", 16) + std::string(2000, '\x11'), kBam},
      {"bam_shorter_than_the_head", std::string("BAM\1", 4), kBam},
      {"cram", std::string("CRAM\3\0", 6) + std::string(600, 'x'),
       "error: CRAM input: its reads are counted by vandu_gcstat\n"},
      {"zip", std::string("PK\3\4\x14\0\0\0\0\0", 10) + std::string(600, '\0'),
       "error: zip archive: its members are read by vandu_gcstat\n"},
      {"tar_header_cut_short", tar.substr(0, 400), ""},
      // damage anywhere in the input is told first, as the whole-file run tells it
      {"tar_cut_in_its_gzip", gzip_cut, "error: truncated gzip data\n"},
      {"fasta", ">r1\nACGTN\n>r2\nGGCA\n", ""},
      {"text_after_a_bam_like_start", std::string("BAx\1\n>r\nAC\n", 11), ""},
  };
  for (const Case& c : cases)
    for (const std::vector<size_t>& sizes :
         {std::vector<size_t>{1}, {3, 500}, {511}, {512}, {1 << 16}})
      for (const int threads : {1, 2}) {
        const Output got = streamed(c.text, sizes, threads);
        const std::string where = std::string(c.name) + " in blocks of " +
                                  std::to_string(sizes[0]) + ", threads " + std::to_string(threads);
        if (c.refusal.empty()) {
          expect_same(got, whole(c.text), where);
        } else {
          EXPECT_EQ(got.out, c.refusal) << where;
          EXPECT_EQ(got.err, "") << where;
          EXPECT_EQ(got.status, 1) << where;
        }
      }
}

TEST(StreamBgzf, ManyMembersOnOneOrSeveralThreadsGiveTheWholeFileOutput) {
  testing_support::TempDir dir;
  const std::string text = reads(30000);  // about 7 MB: a hundred members
  const std::string bgzf = testing_support::bgzip(dir, text);
  ASSERT_GT(bgzf.size(), size_t(1) << 20);
  const Output want = whole(text);
  for (int threads : {1, 2, 3}) {
    expect_same(streamed_bytes(bgzf, threads), want, std::to_string(threads) + " threads");
    // A plain gzip member after the BGZF ones is inflated in order.
    const std::string tail = reads(50);
    const Output with_tail = streamed_bytes(bgzf + testing_support::gzip(tail), threads);
    expect_same(with_tail, whole(text + tail), std::to_string(threads) + " threads, gzip tail");
  }
}

TEST(StreamBgzf, FaultsAreRefusedOnAnyNumberOfThreads) {
  testing_support::TempDir dir;
  const std::string bgzf = testing_support::bgzip(dir, reads(20000));
  std::string flipped = bgzf;
  flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55);
  struct Case {
    const char* name;
    std::string bytes;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"flipped byte in a middle member", flipped, "error: corrupt gzip data\n"},
      {"cut in a middle member", bgzf.substr(0, bgzf.size() / 2), "error: truncated gzip data\n"},
      {"garbage after the last member", bgzf + "garbage", "error: corrupt gzip data\n"},
  };
  for (const Case& c : cases)
    for (int threads : {1, 2}) {
      const Output o = streamed_bytes(c.bytes, threads);
      EXPECT_EQ(o.out, c.out) << c.name << ", " << threads << " threads";
      EXPECT_EQ(o.status, 1) << c.name << ", " << threads << " threads";
    }
}

// Member headers with a file name (as gzip writes them for a named file), cut
// anywhere by the pieces a pipe delivers: both engines read the same text.
TEST(StreamGzip, NamedMemberHeadersCutAnywhereInflateWhole) {
  const std::string text = reads(3000);
  const size_t third = text.size() / 3;
  const std::string bytes = testing_support::gzip(text.substr(0, third), "reads_part_one.fq") +
                            testing_support::gzip(text.substr(third, third), "reads_part_two.fq") +
                            testing_support::gzip(text.substr(2 * third), "reads_part_three.fq");
  const Output want = whole(text);
  for (size_t piece : {size_t(1), size_t(7), size_t(20), size_t(65536)}) {
    // The streaming engine, from a pipe written `piece` bytes at a time.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      for (size_t at = 0; at < bytes.size(); at += piece)
        if (::write(fds[1], bytes.data() + at, std::min(piece, bytes.size() - at)) <= 0) break;
      ::close(fds[1]);
    });
    int status = -1;
    Output o = capture([&] { status = vandu::tool::run_streaming(fds[0], "in.fq", -1); });
    writer.join();
    ::close(fds[0]);
    o.status = status;
    expect_same(o, want, "pieces of " + std::to_string(piece));
    // The whole-file engine's loader, the same way.
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer2([&] {
      for (size_t at = 0; at < bytes.size(); at += piece)
        if (::write(fds[1], bytes.data() + at, std::min(piece, bytes.size() - at)) <= 0) break;
      ::close(fds[1]);
    });
    fastx::StreamText loaded = fastx::load_stream(fds[0], 0);
    writer2.join();
    ::close(fds[0]);
    ASSERT_EQ(loaded.status, fastx::StreamText::Status::ok) << piece;
    EXPECT_EQ(std::string(loaded.text, size_t(loaded.size)), text) << piece;
    fastx::release_stream_text(loaded);
  }
}

// On an ordinary FASTQ the undecided outcomes stay at a handful of entries.
TEST(StreamMemory, OrdinaryFastqHoldsAFewOutcomesAtMost) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "@r" + std::to_string(i) + "\nACGTTGCA\n+\nIIIIIIII\n";
  const int fd = ::memfd_create("text", MFD_CLOEXEC);
  ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  fastx::ChunkSource source(fd);
  fastx::BlockWalker walker;
  fastx::BlockDecoder decoder;
  const std::vector<size_t> sizes = {4096};
  fastx::PipelineSettings settings;
  settings.block_sizes = &sizes;
  size_t most = 0;
  ASSERT_EQ(
      fastx::run_pipeline(source, walker, decoder, settings,
                          [&](const fastx::TextBlock&) { most = std::max(most, decoder.held()); }),
      fastx::ChunkSource::Status::ok);
  ::close(fd);
  decoder.finish(walker.count());
  EXPECT_LE(most, 4u);
  EXPECT_EQ(decoder.totals().records, 20000);
  EXPECT_EQ(decoder.totals().gc, 20000 * 4);
}

}  // namespace

// Header lines after header lines: the decoder meets two records for every one
// the layout counts. In FASTA text every record is kept whatever the count, so
// each is settled as it ends and nothing is held open, in a regular file or a
// stream; the report is the whole-file run's.
TEST(StreamMemory, RecordsThatOutrunTheCountAreNotHeldOpen) {
  std::string text;
  for (int i = 0; i < 400000; ++i) text += ">a\n>b\nA\n";
  text += ">c\n";  // a header that ends the text: the walk's fault must survive the walk ahead
  // The file is also read from an offset (what stood before it is not text),
  // which the walk ahead must start from too.
  const std::string before = "@not\n>text\n";
  for (const auto& [limit, skip] :
       {std::pair{int64_t(text.size()), size_t(0)}, std::pair{int64_t(text.size()), before.size()},
        std::pair{int64_t(-1), size_t(0)}}) {
    const int fd = ::memfd_create("text", MFD_CLOEXEC);
    const std::string file = before.substr(0, skip) + text;
    ASSERT_EQ(::write(fd, file.data(), file.size()), ssize_t(file.size()));
    ::lseek(fd, off_t(skip), SEEK_SET);
    fastx::ChunkSource source(fd, limit);
    fastx::BlockWalker walker;
    fastx::BlockDecoder decoder;
    fastx::PipelineSettings settings;
    size_t most = 0;
    ASSERT_EQ(fastx::run_pipeline(
                  source, walker, decoder, settings,
                  [&](const fastx::TextBlock&) { most = std::max(most, decoder.held()); }),
              fastx::ChunkSource::Status::ok);
    ::close(fd);
    decoder.finish(walker.count());
    // Every record: a, b, ..., c (the count is one per ">a" line and ">c").
    EXPECT_EQ(decoder.totals().records, 800001) << limit << " from " << skip;
    EXPECT_EQ(decoder.totals().at, 400000) << limit << " from " << skip;
    EXPECT_LE(most, 2u) << limit << " from " << skip;
  }
  for (int threads : {1, 2}) {
    const std::vector<size_t> blocks = {};
    expect_same(streamed(text, blocks, threads, int64_t(text.size())), whole(text),
                "threads " + std::to_string(threads));
  }
}

// A regular file's blocks are read at their places in it, from wherever the
// descriptor stood (standard input redirected from a file that was partly
// read), and the descriptor is left after the text, as reading in order
// leaves it; a file that ends short leaves it at its end.
TEST(StreamPositional, ReadsFromTheDescriptorsOffsetAndLeavesItAfterTheText) {
  const std::string text = testing_support::random_reads(3000, 5, false);
  const std::string before = "already read\n";
  for (const int64_t extra : {int64_t(0), int64_t(1000)}) {
    fastx::Totals want{};
    for (int threads : {1, 2}) {
      const int fd = ::memfd_create("text", MFD_CLOEXEC);
      ASSERT_EQ(::write(fd, (before + text).data(), before.size() + text.size()),
                ssize_t(before.size() + text.size()));
      ::lseek(fd, off_t(before.size()), SEEK_SET);
      const int64_t limit = int64_t(text.size()) + extra;
      fastx::ChunkSource source(fd, limit);
      EXPECT_TRUE(source.positional());
      fastx::BlockWalker walker;
      fastx::BlockDecoder decoder;
      const std::vector<size_t> sizes = {4096, 777};
      fastx::PipelineSettings settings;
      settings.threads = threads;
      settings.block_sizes = &sizes;
      ASSERT_EQ(
          fastx::run_pipeline(source, walker, decoder, settings, [](const fastx::TextBlock&) {}),
          fastx::ChunkSource::Status::ok);
      decoder.finish(walker.count());
      const std::string where = "threads " + std::to_string(threads) + ", limit past the text by " +
                                std::to_string(extra);
      EXPECT_EQ(decoder.size(), limit) << where;
      EXPECT_EQ(source.short_read(), extra > 0) << where;
      EXPECT_EQ(source.input_bytes(), int64_t(text.size())) << where;
      if (threads == 1) want = decoder.totals();  // read in order: what the others must give
      EXPECT_EQ(decoder.totals().records, want.records) << where;
      EXPECT_EQ(decoder.totals().gc, want.gc) << where;
      EXPECT_EQ(decoder.totals().at, want.at) << where;
      EXPECT_GE(want.records, 2999) << where;
      EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(before.size() + text.size())) << where;
      ::close(fd);
    }
  }
}

// When no helper thread can be made (a pids limit), the run does the work on
// the calling thread alone and prints the same; so it does for BGZF, whose
// jobs the calling thread then inflates itself.
TEST(StreamThreads, NoThreadToBeHadGivesTheSameOutput) {
  testing_support::TempDir dir;
  const std::string text = reads(3000);
  const std::string bgzf = testing_support::bgzip(dir, text);
  const Output want = whole(text);
  fastx::HelperThreads::refuse_for_tests(true);
  for (int threads : {2, 3}) {
    expect_same(streamed(text, {4096}, threads), want, "plain, " + std::to_string(threads));
    expect_same(streamed_bytes(bgzf, threads), want, "bgzf, " + std::to_string(threads));
    expect_same(streamed_bytes(testing_support::gzip(text), threads), want, "gzip");
  }
  fastx::HelperThreads::refuse_for_tests(false);
}

// Helpers are kept between runs: many short runs on two threads in a row,
// each printing what the whole-file run prints.
TEST(StreamThreads, HelpersKeptBetweenRunsServeManyRuns) {
  const std::string text = "@r1\nACGT\n+\nIIII\n@r2\nGG\n+\nII\n";
  const Output want = whole(text);
  for (int i = 0; i < 200; ++i) expect_same(streamed(text, {3}, 2), want, std::to_string(i));
}

TEST(StreamThreads, CpuMaxQuotaLimitsTheProcessors) {
  struct Case {
    const char* text;
    int count, want;
  };
  for (const Case& c :
       {Case{"max 100000", 8, 8}, Case{"150000 100000", 8, 2}, Case{"100000 100000", 8, 1},
        Case{"50000 100000", 8, 1}, Case{"800000 100000", 2, 2},
        Case{"9223372036854775807 1", 4, 4}, Case{"junk 100000", 4, 4}, Case{"12x 100000", 4, 4},
        Case{"-5 100000", 4, 4}, Case{"100000 0", 4, 4}, Case{"100000", 4, 4}, Case{"", 4, 4}})
    EXPECT_EQ(fastx::cpu_max_limit(c.text, c.count), c.want) << "'" << c.text << "'";
}

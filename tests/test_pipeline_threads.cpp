// The pipeline's threads on the ways out of a run: an exception on the calling
// thread while helpers run stops and waits for them (no std::terminate), and
// the run can go again; no thread to be had gives the same output on the BGZF
// paths that go back to the sequential inflate.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <new>
#include <random>
#include <string>
#include <vector>

#include "stream/block_pipeline.h"
#include "stream/helper_threads.h"
#include "support.h"
#include "tool/gc_run.h"
#include "whole_reference.h"

using testing_support::bgzf;
using testing_support::bgzf_member;
using testing_support::capture;
using testing_support::Output;

namespace {

std::string reads(int count) { return testing_support::random_reads(count, 9); }

int memory_file(const std::string& bytes) {
  const int fd = ::memfd_create("bytes", MFD_CLOEXEC);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// The pipeline over `bytes` on `threads`; after_block throws std::bad_alloc
// after block `throw_at` (never when negative). Returns the totals' GC count,
// or -1 when it threw.
int64_t pipeline(const std::string& bytes, int threads, int throw_at) {
  const int fd = memory_file(bytes);
  fastx::ChunkSource source(fd);
  fastx::BlockWalker walker;
  fastx::BlockDecoder decoder;
  const std::vector<size_t> sizes = {4096};
  fastx::PipelineSettings settings;
  settings.threads = threads;
  if (!source.compressed()) settings.block_sizes = &sizes;
  int blocks = 0;
  int64_t gc = -1;
  try {
    const auto status =
        fastx::run_pipeline(source, walker, decoder, settings, [&](const fastx::TextBlock&) {
          if (blocks++ == throw_at) throw std::bad_alloc();
        });
    EXPECT_EQ(status, fastx::ChunkSource::Status::ok);
    decoder.finish(walker.count());
    gc = decoder.totals().gc;
  } catch (const std::bad_alloc&) {
    gc = -1;
  }
  ::close(fd);
  return gc;
}

TEST(StreamPipelineExits, AnExceptionOnTheCallingThreadStopsTheHelpersFirst) {
  const std::string text = reads(20000);
  const std::string compressed = bgzf(text, 4000);  // several jobs of 256 members
  const std::string gz = testing_support::gzip(text);
  struct Input {
    const char* name;
    const std::string* bytes;
  };
  for (const Input& in : {Input{"plain", &text}, Input{"gzip", &gz}, Input{"BGZF", &compressed}})
    for (int threads : {2, 3}) {
      const std::string where = std::string(in.name) + ", " + std::to_string(threads) + " threads";
      const int64_t gc = pipeline(*in.bytes, threads, -1);
      ASSERT_GT(gc, 0) << where;
      for (int at : {0, 1, 3}) EXPECT_EQ(pipeline(*in.bytes, threads, at), -1) << where << at;
      EXPECT_EQ(pipeline(*in.bytes, threads, -1), gc) << where << ", again";
    }
}

Output streamed(const std::string& bytes, int threads) {
  return testing_support::stream_bytes(bytes, threads);
}

TEST(StreamPipelineExits, NoThreadToBeHadOnTheBgzfPathsBackToTheSequentialInflate) {
  const std::string text = reads(12000);
  std::vector<std::string> parts;
  for (size_t at = 0; at < text.size(); at += 65280) parts.push_back(text.substr(at, 65280));
  // Member 5's BSIZE covers member 6 too; a gzip member and zero bytes end it.
  std::string bytes;
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    bytes += i == 5 ? bgzf_member(parts[i], int(bgzf_member(parts[i + 1]).size()))
                    : bgzf_member(parts[i]);
  bytes += testing_support::gzip(parts.back()) + std::string(300, '\0');
  Output want;
  want = capture([&] { testing_support::whole_text_report(text, "in.fq"); });
  want.status = 0;
  fastx::HelperThreads::refuse_for_tests(true);
  for (int threads : {2, 3}) {
    const Output o = streamed(bytes, threads);
    EXPECT_EQ(o.out, want.out) << threads;
    EXPECT_EQ(o.err, want.err) << threads;
    EXPECT_EQ(o.status, 0) << threads;
  }
  fastx::HelperThreads::refuse_for_tests(false);
  const Output o = streamed(bytes, 3);
  EXPECT_EQ(o.out, want.out);
  EXPECT_EQ(o.err, want.err);
}

}  // namespace

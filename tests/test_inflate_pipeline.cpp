// The parallel inflate's chained pipeline against ISA-L's sequential inflate
// on every kind of stream, and with threads or memory that cannot be had.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "decompress/parallel_inflate.h"
#include "inflate_streams.h"
#include "test_inflate_reference.h"

namespace {

using fastx::pinflate::Options;
using fastx::pinflate::ParallelInflate;
using inflate_streams::boundaries;
using inflate_streams::Boundary;
using inflate_streams::case_text;
using inflate_streams::compress;
using inflate_streams::fastq_text;
using inflate_streams::Make;
using inflate_streams::sparse_text;
using inflate_streams::stream_cases;
using inflate_streams::StreamCase;
using Status = ParallelInflate::Status;

// ---- the pipeline ----

Options small(unsigned threads, size_t chunk) {
  Options o;
  o.threads = threads;
  o.chunk = chunk;
  o.overlap = chunk;
  o.out_block = 4096;
  o.min_parallel = 1;
  return o;
}

std::string gzip_of(const std::string& text, Make m) {
  m.gzip = true;
  return compress(text, m);
}

TEST(InflatePipeline, SameTextAsZlibOnEveryKindOfStream) {
  auto pool = std::make_shared<fastx::pinflate::ThreadPool>(3);
  for (const StreamCase& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    const std::string text = case_text(c);
    const std::string gz = gzip_of(text, c.make);
    for (unsigned threads : {1u, 2u, 3u})
      for (size_t chunk : {size_t(4) << 10, size_t(16) << 10, size_t(64) << 10}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, chunk " << chunk);
        Options o = small(threads, chunk);
        o.pool = pool;
        ParallelInflate::Stats stats;
        const auto got = inflate_reference::parallel(gz, o, &stats);
        EXPECT_EQ(got.status, Status::ok);
        ASSERT_TRUE(got.text == text);
        EXPECT_EQ(stats.members, 1u);
      }
  }
}

// Chunks decoded ahead are taken where the stream has findable starts: not
// everything is inflated by the calling thread.
TEST(InflatePipeline, ChunksAreDecodedAheadAndAccepted) {
  const std::string text = fastq_text(size_t(3) << 20, 17);
  const std::string gz = gzip_of(text, Make{6});
  // Every chunk to the workers, or one in three (the calling thread
  // inflating the two between).
  for (const unsigned stride : {1u, 3u}) {
    SCOPED_TRACE(stride);
    Options o = small(2, 64 << 10);
    o.stride = stride;
    ParallelInflate::Stats stats;
    const auto got = inflate_reference::parallel(gz, o, &stats);
    ASSERT_TRUE(got.text == text);
    EXPECT_GT(stats.chunks, gz.size() / o.chunk / stride / 2);
    // The calling thread's share: at most half with every chunk decoded
    // ahead. With one in three it inflates the others, and takes a worker's
    // chunk only where the worker found its start before the calling thread
    // got there: on a busy machine none may be (the benchmark shows the share).
    if (stride == 1) {
      EXPECT_GT(stats.accepted, stats.chunks / 2);
      EXPECT_LT(stats.sequential_bytes, text.size() / 2);
    }
  }
}

// Where no chunk has a start that the workers can find (fixed Huffman codes
// only), the calling thread inflates all, and the input is read only a few
// chunks ahead of it, not to the end before the first byte of text.
TEST(InflatePipeline, InputIsReadOnlyAFewChunksAheadWhereNoChunkChains) {
  const std::string text = fastq_text(size_t(3) << 20, 5);
  const std::string gz = gzip_of(text, Make{6, Z_FIXED});
  const size_t chunk = 4 << 10;
  ASSERT_GT(gz.size(), 100 * chunk);
  Options o = small(2, chunk);
  o.stride = 2;
  size_t at = 0;
  ParallelInflate inflate(
      [&](uint8_t* dst, size_t n) -> ssize_t {
        n = std::min(n, gz.size() - at);
        std::memcpy(dst, gz.data() + at, n);
        at += n;
        return ssize_t(n);
      },
      o);
  std::string got(text.size() + 1, '\0');
  size_t have = inflate.read(got.data(), 1);
  ASSERT_EQ(have, 1u);
  // The chunk being inflated, the ones decoded ahead (3 of every second one)
  // and what they may look into.
  EXPECT_LE(inflate.input_bytes(), int64_t((1 + 3 * 2 + o.lookahead + 1) * chunk));
  for (size_t n; (n = inflate.read(got.data() + have, got.size() - have)) > 0;) {
    have += n;
    // The text is alike all through: the input read stays in step with it.
    ASSERT_LE(inflate.input_bytes(), int64_t(gz.size() * have / text.size() + 16 * chunk));
  }
  EXPECT_EQ(inflate.status(), Status::ok);
  got.resize(have);
  EXPECT_TRUE(got == text);
}

struct MemberCase {
  const char* name;
  std::vector<std::string> texts;
  bool named = false;  // members with a file name and a comment in their header
};

std::string gzip_member(const std::string& text, bool named, int level = 6) {
  if (!named) return gzip_of(text, Make{level});
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string name(5000, 'n'), comment(3000, 'c');
  gz_header h{};
  h.name = reinterpret_cast<Bytef*>(name.data());
  h.comment = reinterpret_cast<Bytef*>(comment.data());
  h.hcrc = 1;
  deflateSetHeader(&z, &h);
  std::string out(deflateBound(&z, uLong(text.size())) + 10000, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(InflatePipeline, ConcatenatedMembers) {
  const std::vector<MemberCase> cases = {
      {"two_large", {fastq_text(400000, 1), fastq_text(300000, 2)}},
      {"empty_between", {fastq_text(200000, 3), "", fastq_text(200000, 4)}},
      {"many_small", {"@a\nAC\n+\nII\n", "@b\nGT\n+\nII\n", "x", fastq_text(5000, 5)}},
      {"named_headers", {fastq_text(150000, 6), fastq_text(150000, 7)}, true},
      {"only_empty", {""}},
  };
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string gz, text;
    for (const std::string& t : c.texts) {
      gz += gzip_member(t, c.named);
      text += t;
    }
    for (size_t chunk : {size_t(1) << 10, size_t(8) << 10, size_t(64) << 10}) {
      ParallelInflate::Stats stats;
      const auto got = inflate_reference::parallel(gz, small(2, chunk), &stats, 777);
      EXPECT_EQ(got.status, Status::ok) << chunk;
      ASSERT_TRUE(got.text == text) << chunk;
      EXPECT_EQ(stats.members, c.texts.size());
    }
  }
}

// A block start that is no start, reported by the finder in a chunk: the chain
// throws that chunk away, and the text is the same.
TEST(InflatePipeline, ForcedFalseStartIsThrownAway) {
  const std::string text = fastq_text(size_t(1) << 20, 23);
  const std::string gz = gzip_of(text, Make{6});
  const size_t chunk = 32 << 10;
  // Offsets inside chunks 2, 3 and 5 that are no block boundary (the decode
  // from the start never passes them as one).
  const std::string raw = compress(text, Make{6});
  std::set<uint64_t> truth;
  for (const Boundary& b : boundaries(raw)) truth.insert(b.bit + 80);  // gzip header: 10 bytes
  for (uint64_t at : {uint64_t(2 * chunk) * 8 + 13, uint64_t(3 * chunk) * 8 + 1000,
                      uint64_t(5 * chunk) * 8 + 7}) {
    ASSERT_FALSE(truth.count(at));
    Options o = small(2, chunk);
    o.stride = 1;  // every chunk decoded ahead: the false one among them
    o.forced_start = at;
    ParallelInflate::Stats stats;
    const auto got = inflate_reference::parallel(gz, o, &stats);
    EXPECT_EQ(got.status, Status::ok);
    ASSERT_TRUE(got.text == text) << at;
    EXPECT_GE(stats.discarded, 1u) << at;
  }
}

// Corrupt bytes in a middle chunk, the stream cut at and around every chunk
// boundary: the same refusal as the sequential inflate. A cut stream gives the
// same text before it. Before corrupt data ISA-L gives the text it decoded,
// less what it held back for want of output room (that depends on the sizes
// of the output buffers, in the sequential inflate too): the text is the
// sequential one's, possibly shorter by such a tail.
TEST(InflatePipeline, CorruptOrCutStreamsAreRefusedLikeTheSequentialInflate) {
  const std::string text = fastq_text(size_t(600) << 10, 29);
  const size_t chunk = 16 << 10;
  for (int level : {1, 6, 9}) {
    const std::string gz = gzip_of(text, Make{level});
    std::vector<std::string> cut;
    for (size_t at = chunk; at < gz.size() + chunk; at += chunk)
      for (size_t d : {size_t(0), size_t(1), size_t(2), size_t(3)})
        if (at - d < gz.size()) cut.push_back(gz.substr(0, at - d));
    for (size_t i = 1; i <= 8; ++i) cut.push_back(gz.substr(0, gz.size() - i));  // the trailer
    for (const std::string& in : cut) {
      const auto want = inflate_reference::sequential(in);
      const auto got = inflate_reference::parallel(in, small(2, chunk));
      ASSERT_EQ(want.status, Status::truncated_data);
      ASSERT_EQ(got.status, want.status) << "level " << level << ", cut at " << in.size();
      ASSERT_TRUE(got.text == want.text) << "level " << level << ", cut at " << in.size();
    }
    std::mt19937 rng(level);
    for (int k = 0; k < 40; ++k) {
      std::string bad = gz;
      const size_t at = 20 + rng() % (gz.size() - 20);
      bad[at] = char(bad[at] ^ (1 + rng() % 255));
      const auto want = inflate_reference::sequential(bad);
      for (size_t block : {size_t(4096), size_t(1) << 20}) {
        Options o = small(2, chunk);
        o.out_block = block;
        const auto got = inflate_reference::parallel(bad, o);
        ASSERT_EQ(got.status, want.status) << "level " << level << ", byte " << at;
        ASSERT_LE(got.text.size(), want.text.size()) << "level " << level << ", byte " << at;
        ASSERT_TRUE(want.text.compare(0, got.text.size(), got.text) == 0)
            << "level " << level << ", byte " << at;
        if (want.status == Status::ok) {
          ASSERT_TRUE(got.text == want.text);
        }
      }
    }
  }
}

TEST(InflatePipeline, BytesAfterAMemberAndBadHeaders) {
  const std::string member = gzip_of(fastq_text(100000, 31), Make{6});
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"junk_after", member + "junk"},
      {"lone_magic_byte", member + "\x1f"},
      {"magic_only", member + "\x1f\x8b"},
      {"bad_method", member + std::string("\x1f\x8b\x07\x00", 4) + std::string(20, '\0')},
      {"zero_after", member + std::string(1, '\0')},
      {"crc_wrong",
       member.substr(0, member.size() - 8) + "abcd" + member.substr(member.size() - 4)},
      {"size_wrong", member.substr(0, member.size() - 4) + "abcd"},
  };
  for (const auto& [name, in] : cases) {
    SCOPED_TRACE(name);
    const auto want = inflate_reference::sequential(in);
    for (unsigned threads : {1u, 2u}) {
      const auto got = inflate_reference::parallel(in, small(threads, 4096));
      EXPECT_EQ(got.status, want.status);
      EXPECT_TRUE(got.text == want.text);
    }
  }
}

// ---- threads and memory that cannot be had ----

using fastx::pinflate::FaultSite;

// A fault hook that fails the nth time (from 0) a place is reached, or every
// time from then on, and notes on which threads it failed.
struct Faults {
  FaultSite site;
  int nth = 0;
  bool from_then_on = false;
  std::atomic<int> hits{0};
  std::atomic<bool> on_worker{false}, on_caller{false};

  bool operator()(FaultSite s) {
    if (s != site) return false;
    const int hit = hits++;
    if (hit < nth || (hit > nth && !from_then_on)) return false;
    (fastx::pinflate::ThreadPool::on_worker() ? on_worker : on_caller) = true;
    return true;
  }
};

struct HookScope {
  explicit HookScope(Faults& f) {
    fastx::pinflate::set_fault_hook([&f](FaultSite s) { return f(s); });
  }
  ~HookScope() { fastx::pinflate::set_fault_hook(nullptr); }
};

// The inflate under `faults`: its text and status, or out_of_memory when
// read() gave up for want of memory.
struct Outcome {
  inflate_reference::Result result;
  ParallelInflate::Stats stats;
  bool out_of_memory = false;
};
Outcome inflate_with(const std::string& gz, const Options& o, Faults& faults) {
  HookScope scope(faults);
  Outcome out;
  try {
    out.result = inflate_reference::parallel(gz, o, &out.stats);
  } catch (const std::bad_alloc&) {
    out.out_of_memory = true;
  }
  return out;
}

// Memory that cannot be had at each place, once or from then on, for every
// worker count: a worker's failure leaves its chunk to the calling thread (the
// whole text, exactly); the calling thread's own ends the inflate by
// std::bad_alloc, where it cannot go on without the memory. Nothing aborts
// and nothing hangs.
TEST(InflateFaults, MemoryThatCannotBeHadGivesTheTextOrBadAlloc) {
  // Text in which a worker's decode soon runs free of markers, and ISA-L
  // takes over.
  const std::string text = sparse_text(size_t(2) << 20, 41);
  const std::string gz = gzip_of(text, Make{6});
  // How a failure there ends: `caller_fails` places leave read() whenever
  // they fail on the calling thread; the others may go on.
  const struct {
    FaultSite site;
    bool caller_fails;
  } places[] = {
      {FaultSite::task, false},    {FaultSite::segment, true}, {FaultSite::job, true},
      {FaultSite::symbols, false}, {FaultSite::window, false}, {FaultSite::state, false},
      {FaultSite::text, false},    {FaultSite::resolve, true},
  };
  auto pool = std::make_shared<fastx::pinflate::ThreadPool>(3);
  for (const auto& place : places) {
    int fired = 0;
    for (const unsigned workers : {1u, 2u, 3u})
      for (const int nth : {0, 2, 9})
        for (const bool from_then_on : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << "site " << int(place.site) << ", " << workers << " workers, from hit "
                       << nth << (from_then_on ? " on" : " once"));
          Options o = small(workers, 64 << 10);
          o.stride = 1;  // every chunk to the workers: the calling thread waits for them
          o.pool = pool;
          Faults faults{place.site, nth, from_then_on};
          const Outcome got = inflate_with(gz, o, faults);
          if (!faults.on_worker && !faults.on_caller) {
            EXPECT_FALSE(got.out_of_memory);
            continue;
          }
          ++fired;
          if (got.out_of_memory) {
            EXPECT_TRUE(faults.on_caller) << "a worker's failure ended the inflate";
            continue;
          }
          EXPECT_FALSE(place.caller_fails && faults.on_caller);
          EXPECT_EQ(got.result.status, Status::ok);
          EXPECT_TRUE(got.result.text == text);
        }
    EXPECT_GT(fired, 0) << "site " << int(place.site) << " never reached";
  }
}

// Threads that cannot be made: the pool keeps those it has, the inflate runs
// on them, down to the calling thread alone, with the same text.
TEST(InflateFaults, ThreadsThatCannotBeMadeLeaveTheWorkToTheOthers) {
  const std::string text = fastq_text(size_t(400) << 10, 43);
  const std::string gz = gzip_of(text, Make{6});
  for (const unsigned workers : {1u, 2u, 3u})
    for (unsigned made = 0; made < workers; ++made) {
      SCOPED_TRACE(testing::Message() << workers << " workers, " << made << " threads made");
      Options o = small(workers, 8 << 10);
      Faults faults{FaultSite::thread, int(made), true};
      const Outcome got = inflate_with(gz, o, faults);
      EXPECT_TRUE(faults.on_caller);
      ASSERT_FALSE(got.out_of_memory);
      EXPECT_EQ(got.result.status, Status::ok);
      EXPECT_TRUE(got.result.text == text);
      EXPECT_EQ(got.stats.chunks == 0, made == 0);
    }
}

// The process's shared pool is made only for an input large enough to use
// it, and one that got fewer threads than asked is not kept for later runs.
TEST(InflateFaults, SharedPoolMadeOnlyWhenUsedAndNotKeptShort) {
  const std::string text = fastq_text(size_t(400) << 10, 47);
  const std::string gz = gzip_of(text, Make{6});
  // A count of threads no other test (or repetition) has a shared pool of.
  static unsigned threads = 7;
  Options o = small(threads++, 8 << 10);
  o.share_pool = true;
  {
    Options tiny = o;
    tiny.min_parallel = 2 * gz.size();
    Faults faults{FaultSite::thread, 0, true};
    const Outcome got = inflate_with(gz, tiny, faults);
    EXPECT_EQ(faults.hits, 0) << "a pool was made for an input too small to use it";
    EXPECT_TRUE(got.result.text == text);
  }
  {
    Faults faults{FaultSite::thread, 0, true};
    const Outcome got = inflate_with(gz, o, faults);
    EXPECT_GT(faults.hits, 0);
    EXPECT_EQ(got.stats.chunks, 0u);
    EXPECT_TRUE(got.result.text == text);
  }
  Faults none{FaultSite::thread, 1 << 30, false};
  const Outcome got = inflate_with(gz, o, none);
  EXPECT_EQ(none.hits, int(o.threads)) << "the short pool was kept";
  EXPECT_GT(got.stats.chunks, 0u);
  EXPECT_TRUE(got.result.text == text);
}

}  // namespace

// The parallel inflate alone, on 1 and 2 threads, against ISA-L's sequential
// inflate in the same run, on gzip files held in memory (reading is not
// measured); and its parts on the same data, for a model of how it scales:
// the block-start finder, the decode with markers, their resolution, and ISA-L
// from a block boundary with the window preset.
//   INFLATE_BENCH_FILES="a.fq.gz b.fq.gz" inflate_bench
// (default: bench/cache/real_reads.fq.gz, made by make_real_reads and gzip -6).
#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "decompress/deflate.h"
#include "decompress/parallel_inflate.h"

namespace {

using fastx::pinflate::kNoStart;

struct File {
  std::string name;
  std::string gz;
  size_t text = 0;  // inflated size
};

std::vector<File>& files() {
  static std::vector<File> all = [] {
    std::vector<File> out;
    const char* env = std::getenv("INFLATE_BENCH_FILES");
    std::istringstream names(env ? env : "bench/cache/real_reads.fq.gz");
    for (std::string name; names >> name;) {
      std::ifstream in(name, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "inflate_bench: cannot read %s\n", name.c_str());
        std::exit(2);
      }
      std::ostringstream s;
      s << in.rdbuf();
      out.push_back({name, s.str()});
    }
    return out;
  }();
  return all;
}

// ISA-L in one pass through a 256 KiB output buffer; the text's size.
size_t isal_sequential(const std::string& gz) {
  auto s = std::make_unique<inflate_state>();
  isal_inflate_init(s.get());
  s->crc_flag = ISAL_GZIP;
  s->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(gz.data()));
  s->avail_in = uint32_t(gz.size());
  static std::vector<uint8_t> buf(256 << 10);
  size_t total = 0;
  size_t at = 0;
  for (;;) {
    s->next_out = buf.data();
    s->avail_out = uint32_t(buf.size());
    if (isal_inflate(s.get()) < 0) std::abort();
    total += buf.size() - s->avail_out;
    if (s->block_state == ISAL_BLOCK_FINISH) {  // members one after the other
      at = gz.size() - s->avail_in;
      if (at == gz.size()) return total;
      isal_inflate_reset(s.get());
      s->crc_flag = ISAL_GZIP;
      s->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(gz.data() + at));
      s->avail_in = uint32_t(gz.size() - at);
    } else if (s->avail_in == 0 && s->avail_out > 0) {
      std::abort();
    }
  }
}

void BM_IsalSequential(benchmark::State& state) {
  File& f = files()[size_t(state.range(0))];
  for (auto _ : state) f.text = isal_sequential(f.gz);
  state.SetLabel(f.name);
  state.SetBytesProcessed(int64_t(state.iterations() * f.text));
}

// Threads, chunk size in KiB.
void BM_Parallel(benchmark::State& state) {
  File& f = files()[size_t(state.range(0))];
  fastx::pinflate::Options o;
  o.threads = unsigned(state.range(1));
  o.chunk = size_t(state.range(2)) << 10;
  // INFLATE_BENCH_STRIDE=N: workers take one chunk in N (default: by the workers).
  if (const char* s = std::getenv("INFLATE_BENCH_STRIDE")) o.stride = unsigned(std::atoi(s));
  if (o.threads >= 1) o.pool = std::make_shared<fastx::pinflate::ThreadPool>(o.threads);
  std::vector<char> buf(256 << 10);
  fastx::pinflate::ParallelInflate::Stats stats;
  size_t total = 0;
  for (auto _ : state) {
    size_t at = 0;
    auto reader = [&](uint8_t* dst, size_t n) -> ssize_t {
      n = std::min(n, f.gz.size() - at);
      std::memcpy(dst, f.gz.data() + at, n);
      at += n;
      return ssize_t(n);
    };
    fastx::pinflate::ParallelInflate inflate(reader, o);
    total = 0;
    for (size_t n; (n = inflate.read(buf.data(), buf.size())) > 0;) total += n;
    if (inflate.status() != fastx::pinflate::ParallelInflate::Status::ok) std::abort();
    stats = inflate.stats();
  }
  state.SetLabel(f.name);
  state.SetBytesProcessed(int64_t(state.iterations() * total));
  state.counters["chunks"] = double(stats.chunks);
  state.counters["thrown_away"] = double(stats.discarded);
  state.counters["inflated_on_share"] = double(stats.sequential_bytes) / double(total);
}

// ---- parts ----

// The raw DEFLATE data of the first member and where it starts.
struct Body {
  const uint8_t* data;
  size_t size;
};
Body body(const File& f) {
  auto s = std::make_unique<inflate_state>();
  isal_inflate_init(s.get());
  isal_gzip_header h;
  isal_gzip_header_init(&h);
  s->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(f.gz.data()));
  s->avail_in = uint32_t(f.gz.size());
  if (isal_read_gzip_header(s.get(), &h) != ISAL_DECOMP_OK) std::abort();
  const size_t at = f.gz.size() - s->avail_in;
  return {reinterpret_cast<const uint8_t*>(f.gz.data()) + at, f.gz.size() - at};
}

// Scanning for block starts: compressed bytes searched per second (from
// offsets 1 MiB apart, to the first start found).
void BM_FindBlockStart(benchmark::State& state) {
  const Body b = body(files()[size_t(state.range(0))]);
  uint64_t scanned = 0;
  for (auto _ : state) {
    for (uint64_t from = uint64_t(1) << 23; from + (uint64_t(8) << 23) < b.size * 8;
         from += uint64_t(8) << 20) {
      const uint64_t got = fastx::pinflate::find_block_start(b.data, b.size, from, b.size * 8);
      if (got == kNoStart) break;
      scanned += (got - from) / 8;
    }
  }
  state.SetBytesProcessed(int64_t(scanned));
}

// A block boundary about a third into the body, and the text before it.
struct Start {
  uint64_t bit;
  std::string window;
};
// Found once per file: the decode to it writes gigabytes of symbols, which
// would dominate a profile of the benchmarks that use it.
Start find_middle_start(const Body& b) {
  fastx::pinflate::MarkerDecoder md;
  md.start(b.data, b.size, 0);
  if (md.run(b.size * 8 / 3, false) != fastx::pinflate::MarkerDecoder::Stop::boundary) std::abort();
  const size_t n = md.size();
  std::string window(fastx::pinflate::kWindow, '\0');
  for (size_t i = 0; i < window.size(); ++i) window[i] = char(md.symbols()[n - window.size() + i]);
  return {md.position(), window};
}
const Start& middle_start(const Body& b) {
  static std::map<const uint8_t*, Start> found;
  auto it = found.find(b.data);
  if (it == found.end()) it = found.emplace(b.data, find_middle_start(b)).first;
  return it->second;
}

constexpr uint64_t kSpan = uint64_t(1) << 22;  // 512 KiB of compressed data: a chunk

// Decoding 4 MiB of compressed data with markers (the window unknown).
void BM_MarkerDecode(benchmark::State& state) {
  const Body b = body(files()[size_t(state.range(0))]);
  const Start& s = middle_start(b);
  size_t text = 0, markers = 0;
  fastx::pinflate::MarkerDecoder md;
  for (auto _ : state) {
    md.start(b.data, b.size, s.bit);
    md.run(s.bit + kSpan, false);
    text = md.size();
  }
  for (size_t i = 0; i < text; ++i) markers += md.symbols()[i] >= fastx::pinflate::kMarkerBase;
  state.SetBytesProcessed(int64_t(state.iterations() * text));
  state.counters["marker_share"] = double(markers) / double(text);
}

// Replacing the markers of that text with window bytes.
void BM_Resolve(benchmark::State& state) {
  const Body b = body(files()[size_t(state.range(0))]);
  const Start& s = middle_start(b);
  fastx::pinflate::MarkerDecoder md;
  md.start(b.data, b.size, s.bit);
  md.run(s.bit + kSpan, false);
  std::vector<uint8_t> out(md.size());
  for (auto _ : state) {
    if (!fastx::pinflate::resolve_markers(md.symbols().data(), md.size(), s.window, out.data()))
      std::abort();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * md.size()));
}

// ISA-L over the same 4 MiB from the same boundary, the window preset.
void BM_IsalFromBoundary(benchmark::State& state) {
  const Body b = body(files()[size_t(state.range(0))]);
  const Start& s = middle_start(b);
  std::vector<uint8_t> out(64 << 20);
  size_t text = 0;
  auto st = std::make_unique<inflate_state>();
  for (auto _ : state) {
    isal_inflate_init(st.get());
    isal_inflate_set_dict(st.get(), reinterpret_cast<uint8_t*>(const_cast<char*>(s.window.data())),
                          uint32_t(s.window.size()));
    const size_t byte = size_t(s.bit / 8);
    const unsigned shift = unsigned(s.bit % 8);
    st->read_in = shift ? uint64_t(b.data[byte] >> shift) : 0;
    st->read_in_length = shift ? int32_t(8 - shift) : 0;
    st->next_in = const_cast<uint8_t*>(b.data + byte + (shift ? 1 : 0));
    st->avail_in = uint32_t(kSpan / 8);
    st->next_out = out.data();
    st->avail_out = uint32_t(out.size());
    if (isal_inflate(st.get()) < 0) std::abort();
    text = out.size() - st->avail_out;
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text));
}

void each_file(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < files().size(); ++i) b->Arg(int64_t(i));
}
void parallel_args(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < files().size(); ++i)
    for (int threads : {1, 2})
      for (int chunk : {512, 1024, 4096}) b->Args({int64_t(i), threads, chunk});
}

BENCHMARK(BM_IsalSequential)->Apply(each_file)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parallel)->Apply(parallel_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindBlockStart)->Apply(each_file)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkerDecode)->Apply(each_file)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resolve)->Apply(each_file)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsalFromBoundary)->Apply(each_file)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

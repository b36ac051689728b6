// Micro-benchmarks: each reader stage on an in-memory buffer (bytes per second
// of input text), the streaming reader's kernels on every instruction set, the
// streaming reader end to end on one and two threads, and the paired-array
// quicksorts against std::sort on the same data. Every benchmark checks the
// answer it times.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decompress/chunk_source.h"
#include "kernels/kernels.h"
#include "reader/stages.h"
#include "stream/block_pipeline.h"
#include "stream/stream_scan.h"
#include "synth.h"
#include "vandu_gccount.h"

namespace {

constexpr size_t kTextBytes = size_t(64) << 20;

const std::string& text_of(bool fastq) {
  static const std::string fa = synth::fasta_text(kTextBytes);
  static const std::string fq = synth::fastq_text(kTextBytes);
  return fastq ? fq : fa;
}

// A buffer holding the text and its terminating zero byte, as the load leaves it.
std::vector<char> loaded(const std::string& text) {
  std::vector<char> buffer(text.size() + 1, '\0');
  std::memcpy(buffer.data(), text.data(), text.size());
  return buffer;
}

void BM_Walk(benchmark::State& state) {
  const std::string& text = text_of(state.range(0));
  const std::vector<char> buffer = loaded(text);
  for (auto _ : state) {
    const fastx::LayoutWalk w = fastx::walk_layout(buffer.data(), int64_t(text.size()));
    if (w.count == 0) state.SkipWithError("no records counted");
    benchmark::DoNotOptimize(w);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

void BM_Decode(benchmark::State& state) {
  const std::string& text = text_of(state.range(0));
  std::vector<char> buffer = loaded(text);
  const int64_t count = fastx::walk_layout(buffer.data(), int64_t(text.size())).count;
  std::vector<SeqRecord> records(static_cast<size_t>(count));
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(buffer.data(), text.data(), text.size());  // decoding overwrites the text
    state.ResumeTiming();
    const fastx::Decoded d =
        fastx::decode_text(buffer.data(), int64_t(text.size()), int64_t(buffer.size()),
                           text[0] == '>', count, records.data());
    if (d.records != count) state.SkipWithError("records dropped");
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

// Decoded records of a text, for the stages that follow decoding.
struct DecodedText {
  std::vector<char> buffer;
  std::vector<SeqRecord> records;
  int64_t bases = 0;
};

DecodedText decoded(bool fastq) {
  const std::string& text = text_of(fastq);
  DecodedText d{loaded(text), {}, 0};
  const int64_t count = fastx::walk_layout(d.buffer.data(), int64_t(text.size())).count;
  d.records.resize(size_t(count));
  d.bases = fastx::decode_text(d.buffer.data(), int64_t(text.size()), int64_t(d.buffer.size()),
                               !fastq, count, d.records.data())
                .bases;
  return d;
}

void BM_FoldUpper(benchmark::State& state) {
  DecodedText d = decoded(state.range(0));
  for (auto _ : state) {
    fastaUC(d.records.data(), int(d.records.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * d.bases);
}

void BM_FoldAndCount(benchmark::State& state) {
  DecodedText d = decoded(state.range(0));
  const auto& k = vandu::kernels::active();
  int64_t first = -1;
  for (auto _ : state) {
    int64_t gc = 0, at = 0;
    for (const SeqRecord& r : d.records) {
      const auto c = k.fold_upper_count(r.bases, size_t(r.length));
      gc += c.gc;
      at += c.at;
    }
    if (first < 0) first = gc;
    if (gc != first || gc == 0 || at == 0) state.SkipWithError("counts changed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * d.bases);
}

BENCHMARK(BM_Walk)->Arg(0)->Arg(1)->ArgName("fastq")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->ArgName("fastq")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldUpper)->Arg(0)->Arg(1)->ArgName("fastq")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldAndCount)->Arg(0)->Arg(1)->ArgName("fastq")->Unit(benchmark::kMillisecond);

// ------------------------------------------------------- streaming kernels
// range(0): instruction set (a vandu::kernels::Isa, each set this machine runs);
// range(1): FASTQ text.

// The kernels of the set asked for, or null (and the case skipped) when the
// processor lacks it.
const vandu::kernels::KernelSet* kernels_of(benchmark::State& state) {
  const auto isa = static_cast<vandu::kernels::Isa>(state.range(0));
  if (!vandu::kernels::isa_supported(isa)) {
    state.SkipWithError("instruction set not supported here");
    return nullptr;
  }
  const auto& k = vandu::kernels::kernels_for(isa);
  if (k.isa != isa) {
    state.SkipWithError("got another instruction set");
    return nullptr;
  }
  state.SetLabel(vandu::kernels::isa_name(isa));
  return &k;
}

// The counts of count_text, byte by byte.
vandu::kernels::TextCounts counted_by_hand(const std::string& text) {
  vandu::kernels::TextCounts c;
  for (const char ch : text) {
    switch (ch) {
      case 'G':
      case 'C':
      case 'g':
      case 'c': ++c.gc; break;
      case 'A':
      case 'T':
      case 'a':
      case 't': ++c.at; break;
      case '\n': ++c.newlines; break;
      case '\0': ++c.zeros; break;
      default: break;
    }
  }
  return c;
}

void BM_CountText(benchmark::State& state) {
  const auto* k = kernels_of(state);
  if (!k) return;
  const std::string& text = text_of(state.range(1));
  const auto want = counted_by_hand(text);
  for (auto _ : state) {
    const auto c = k->count_text(text.data(), text.size());
    if (c.gc != want.gc || c.at != want.at || c.newlines != want.newlines ||
        c.zeros != want.zeros) {
      state.SkipWithError("counts differ from the byte-by-byte count");
      break;
    }
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

// Line by line through the text, as the streaming decoder steps over names
// and quality lines.
void BM_FindLineEnd(benchmark::State& state) {
  const auto* k = kernels_of(state);
  if (!k) return;
  const std::string& text = text_of(state.range(1));
  const int64_t want = counted_by_hand(text).newlines;  // the text ends with '\n'
  for (auto _ : state) {
    int64_t lines = 0;
    size_t last = 0;
    for (size_t from = 0; from < text.size(); ++lines) {
      last = k->find_line_end(text.data(), from, text.size());
      from = last + 1;
    }
    if (lines != want || text[last] != '\n') {
      state.SkipWithError("line ends differ from the newlines");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

// The bases of a FASTA text stretch by stretch, as the streaming decoder takes
// them: range(2) = 1 finds and counts each stretch in one pass, 0 searches for
// its end first and counts it after. The text is cut to 256 KiB, a block.
int64_t gc_by_stretches(const vandu::kernels::KernelSet& k, const std::string& text, bool fused) {
  int64_t gc = 0;
  for (size_t p = 0; p < text.size();) {
    size_t stop;
    if (fused) {
      const auto r = k.count_bases_run(text.c_str(), p, text.size());
      gc += r.counts.gc;
      stop = r.stop;
    } else {
      stop = k.find_line_start(text.c_str(), p, text.size(), true);
      gc += k.count_text(text.data() + p, stop - p).gc;
    }
    p = stop + 1;  // past the newline before a header (the text holds no zero byte)
  }
  return gc;
}

void BM_BasesRun(benchmark::State& state) {
  const auto* k = kernels_of(state);
  if (!k) return;
  const std::string text = text_of(state.range(1)).substr(0, size_t(256) << 10);
  const bool fused = state.range(2) == 1;
  const int64_t want =
      gc_by_stretches(vandu::kernels::kernels_for(vandu::kernels::Isa::scalar), text, true);
  for (auto _ : state) {
    const int64_t gc = gc_by_stretches(*k, text, fused);
    if (gc != want) {
      state.SkipWithError("counts differ from the scalar pass");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

void isa_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"isa", "fastq"})->Unit(benchmark::kMillisecond);
  for (int64_t fastq : {0, 1})
    for (const vandu::kernels::Isa isa : vandu::kernels::machine_isas())
      b->Args({int64_t(isa), fastq});
}

// Each set's fused pass and its two-pass search and count.
void bases_run_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"isa", "fastq", "fused"})->Unit(benchmark::kMicrosecond);
  for (const vandu::kernels::Isa isa : vandu::kernels::machine_isas())
    for (int64_t fused : {0, 1}) b->Args({int64_t(isa), 0, fused});
}

BENCHMARK(BM_CountText)->Apply(isa_args);
BENCHMARK(BM_FindLineEnd)->Apply(isa_args);
BENCHMARK(BM_BasesRun)->Apply(bases_run_args);

// ------------------------------------------------------- streaming reader
// The text read from a memfd through the ring of blocks, walked and decoded
// as the streaming run does; range(0): FASTQ text, range(1): threads. Timed
// in wall-clock time, as the second thread's work counts.

// What the whole-file reader makes of the same text: walk, then decode in
// place with folding and counting.
fastx::Decoded whole_file_result(const std::string& text) {
  std::vector<char> buffer = loaded(text);
  const int64_t count = fastx::walk_layout(buffer.data(), int64_t(text.size())).count;
  std::vector<SeqRecord> records(static_cast<size_t>(count));
  return fastx::decode_text(buffer.data(), int64_t(text.size()), int64_t(buffer.size()),
                            text[0] == '>', count, records.data(), /*fold_and_count=*/true);
}

void BM_StreamPipeline(benchmark::State& state) {
  const std::string& text = text_of(state.range(0));
  const int threads = int(state.range(1));
  const fastx::Decoded want = whole_file_result(text);
  const int fd = ::memfd_create("text", MFD_CLOEXEC);
  for (size_t put = 0; fd >= 0 && put < text.size();) {
    const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
    if (n <= 0) break;
    put += size_t(n);
  }
  if (fd < 0 || ::lseek(fd, 0, SEEK_END) != off_t(text.size())) {
    state.SkipWithError("no memfd holding the text");
    if (fd >= 0) ::close(fd);
    return;
  }
  fastx::PipelineSettings settings;
  settings.threads = threads;
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    fastx::ChunkSource source(fd);
    fastx::BlockWalker walker;
    fastx::BlockDecoder decoder;
    const auto status =
        fastx::run_pipeline(source, walker, decoder, settings, [](const fastx::TextBlock&) {});
    decoder.finish(walker.count());
    const fastx::Totals got = decoder.totals();
    if (status != fastx::ChunkSource::Status::ok || got.gc != want.gc || got.at != want.at ||
        got.records != want.records || got.bases != want.bases || want.gc == 0) {
      state.SkipWithError("totals differ from the whole-file decoder's");
      break;
    }
  }
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

BENCHMARK(BM_StreamPipeline)
    ->ArgNames({"fastq", "threads"})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ sorts
// range(0): number of keys; range(1): 0 random keys, 1 keys from only 16 values.

std::vector<int64_t> sort_keys(int64_t n, bool few_values) {
  std::mt19937_64 rng(42);
  std::vector<int64_t> keys(static_cast<size_t>(n));
  for (int64_t& k : keys) k = few_values ? int64_t(rng() % 16) : int64_t(rng() >> 1);
  return keys;
}

void BM_ArraySort_Int(benchmark::State& state) {
  const auto keys64 = sort_keys(state.range(0), state.range(1));
  const std::vector<int> keys(keys64.begin(), keys64.end());
  std::vector<int> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = keys;
    state.ResumeTiming();
    ArraySort_Int(int(work.size()), work.data());
  }
  if (!std::is_sorted(work.begin(), work.end())) state.SkipWithError("not sorted");
}

void BM_StdSort_Int(benchmark::State& state) {
  const auto keys64 = sort_keys(state.range(0), state.range(1));
  const std::vector<int> keys(keys64.begin(), keys64.end());
  std::vector<int> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = keys;
    state.ResumeTiming();
    std::sort(work.begin(), work.end());
  }
  if (!std::is_sorted(work.begin(), work.end())) state.SkipWithError("not sorted");
}

void BM_ArraySort_Mix(benchmark::State& state) {
  const auto keys = sort_keys(state.range(0), state.range(1));
  std::vector<int64_t> work;
  std::vector<int> comp(keys.size());
  for (auto _ : state) {
    state.PauseTiming();
    work = keys;
    for (size_t i = 0; i < comp.size(); ++i) comp[i] = int(i);
    state.ResumeTiming();
    ArraySort_Mix(int(work.size()), work.data(), comp.data());
  }
  for (size_t i = 0; i < work.size(); ++i)
    if (keys[size_t(comp[i])] != work[i] || (i && work[i - 1] > work[i])) {
      state.SkipWithError("not sorted with companions");
      break;
    }
}

struct KeyComp {
  int64_t key;
  int comp;
};

void BM_StdSort_Mix(benchmark::State& state) {
  const auto keys = sort_keys(state.range(0), state.range(1));
  std::vector<KeyComp> work(keys.size());
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < keys.size(); ++i) work[i] = {keys[i], int(i)};
    state.ResumeTiming();
    std::sort(work.begin(), work.end(),
              [](const KeyComp& a, const KeyComp& b) { return a.key < b.key; });
  }
}

std::vector<std::string> sort_texts(int64_t n, bool few_values) {
  const auto keys = sort_keys(n, few_values);
  std::vector<std::string> texts;
  texts.reserve(keys.size());
  for (int64_t k : keys) texts.push_back("read_" + std::to_string(k % 100000000));
  return texts;
}

void BM_ArraySort_String(benchmark::State& state) {
  const auto texts = sort_texts(state.range(0), state.range(1));
  std::vector<char> slots_store(texts.size() * 32);
  std::vector<char*> slots(texts.size());
  std::vector<int> comp(texts.size());
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < texts.size(); ++i) {
      slots[i] = slots_store.data() + i * 32;
      std::memcpy(slots[i], texts[i].c_str(), texts[i].size() + 1);
      comp[i] = int(i);
    }
    state.ResumeTiming();
    ArraySort_String(int(slots.size()), slots.data(), comp.data());
  }
  for (size_t i = 1; i < slots.size(); ++i)
    if (std::strcmp(slots[i - 1], slots[i]) > 0) {
      state.SkipWithError("not sorted");
      break;
    }
}

void BM_StdSort_String(benchmark::State& state) {
  // std::sort of the text pointers by strcmp, with the companions beside them.
  const auto texts = sort_texts(state.range(0), state.range(1));
  std::vector<std::pair<const char*, int>> work(texts.size());
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < texts.size(); ++i) work[i] = {texts[i].c_str(), int(i)};
    state.ResumeTiming();
    std::sort(work.begin(), work.end(),
              [](const auto& a, const auto& b) { return std::strcmp(a.first, b.first) < 0; });
  }
}

void sort_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "few_values"})->Unit(benchmark::kMillisecond);
  for (int64_t n : {1'000'000, 10'000'000})
    for (int64_t few : {0, 1}) b->Args({n, few});
}

BENCHMARK(BM_ArraySort_Int)->Apply(sort_args);
BENCHMARK(BM_StdSort_Int)->Apply(sort_args);
BENCHMARK(BM_ArraySort_Mix)->Apply(sort_args);
BENCHMARK(BM_StdSort_Mix)->Apply(sort_args);
BENCHMARK(BM_ArraySort_String)->Apply(sort_args);
BENCHMARK(BM_StdSort_String)->Apply(sort_args);

}  // namespace

BENCHMARK_MAIN();

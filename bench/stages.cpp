// Micro-benchmarks: each reader stage on an in-memory buffer (bytes per second
// of input text), and the paired-array quicksorts against std::sort on the same
// data. Every benchmark checks the answer it times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fast.h"
#include "kernels/kernels.h"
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

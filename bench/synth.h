// Deterministic synthetic sequence files for the benchmarks: a FASTA genome of
// long records with 60-column lines, soft-masked stretches and runs of N, and
// FASTQ reads of 150 bases in 4-line records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace synth {

// Builds FASTA or FASTQ text in memory from a small xorshift generator and hands it on piece by
// piece, so the same size and seed give the same bytes. Each piece lives in one string that the
// next round overwrites, so a callback that keeps the text must copy it, as the two whole-text
// helpers do by appending. The state must not be zero: shifts and xors would leave it at zero
// forever.
struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Scales the upper 32 bits into 0 to n - 1; an upper half of 0x80000000 with n = 10 gives 5.
  uint32_t below(uint32_t n) { return uint32_t((next() >> 32) * n >> 32); }
};

// Calls emit(text) with successive pieces until about `bytes` bytes were emitted.
template <class Emit>
void fasta(size_t bytes, Emit emit, uint64_t seed = 0x9e3779b97f4a7c15ull) {
  Rng rng{seed};
  size_t written = 0;
  std::string rec;
  for (int r = 0; written < bytes; ++r) {
    rec = ">chr" + std::to_string(r + 1) + " synthetic chromosome " + std::to_string(r + 1) + "\n";
    // The + 1 keeps the length at least 1 and makes a shortened record pass the target: for 100
    // bytes, 101 bases plus header and newlines end the loop.
    const size_t length = std::min<size_t>(2'000'000 + rng.next() % 6'000'000, bytes - written + 1);
    size_t column = 0;
    bool lower = false;
    size_t run_left = 0, n_left = 0;
    for (size_t i = 0; i < length; ++i) {
      if (run_left == 0) {
        lower = rng.next() % 8 == 0;
        run_left = 500 + rng.next() % 5000;
        // An N run is counted apart from the case run and may outlast it.
        if (rng.next() % 50 == 0) n_left = 100 + rng.next() % 20000;
      }
      --run_left;
      char c;
      if (n_left) {
        --n_left;
        c = 'N';
      } else {
        // Each base stands twice among the eight letters, so all four are equally likely.
        c = "ACGTGCAT"[rng.next() & 7];
        if (lower) c = char(c + 32);
      }
      rec.push_back(c);
      if (++column == 60) {
        rec.push_back('\n');
        column = 0;
      }
    }
    // A length divisible by 60 has already ended its line; a second newline would leave a blank
    // one.
    if (column) rec.push_back('\n');
    written += rec.size();
    emit(rec);
  }
}

template <class Emit>
void fastq(size_t bytes, Emit emit, uint64_t seed = 0xd1b54a32d192ed03ull) {
  Rng rng{seed};
  size_t written = 0;
  std::string chunk;
  for (uint64_t r = 0; written < bytes;) {
    chunk.clear();
    // The size is tested only between reads, so the last read is whole and the total may pass the
    // target.
    for (int k = 0; k < 1000 && written + chunk.size() < bytes; ++k, ++r) {
      chunk += "@SYN.";
      chunk += std::to_string(r + 1);
      chunk += " read";
      chunk += std::to_string(r + 1);
      chunk += "/1\n";
      for (int i = 0; i < 150; ++i) {
        const uint64_t x = rng.next();
        chunk.push_back(x % 97 == 0 ? 'N' : "ACGT"[x & 3]);
      }
      chunk += "\n+\n";
      // Gives '#' to 'J', so a quality line may also begin with '@'.
      for (int i = 0; i < 150; ++i) chunk.push_back(char('#' + rng.next() % 40));
      chunk.push_back('\n');
    }
    written += chunk.size();
    emit(chunk);
  }
}

inline std::string fasta_text(size_t bytes) {
  std::string all;
  fasta(bytes, [&](const std::string& s) { all += s; });
  return all;
}

inline std::string fastq_text(size_t bytes) {
  std::string all;
  fastq(bytes, [&](const std::string& s) { all += s; });
  return all;
}

}  // namespace synth

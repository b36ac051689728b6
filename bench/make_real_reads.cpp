// Writes about N MiB of FASTQ that compresses like sequencer output (about
// 3.5-4 : 1 with gzip -6) to standard output: 150-base reads drawn from both
// strands of a random reference, with substitution errors, Illumina-style
// names whose tile and coordinates advance, and qualities binned to four
// values as current instruments write them (mostly the top bin, runs of lower
// ones, worse towards the read's end).
//   make_real_reads MIB [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "synth.h"

using synth::Rng;

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s MIB [SEED]\n", argv[0]);
    return 2;
  }
  const uint64_t bytes = uint64_t(std::strtoull(argv[1], nullptr, 10)) << 20;
  Rng rng{argc == 3 ? std::strtoull(argv[2], nullptr, 10) | 1 : 0x2545f4914f6cdd1dull};
  std::string ref(size_t(8) << 20, 'A');
  for (char& c : ref) c = "ACGT"[rng.below(4)];
  const char bins[4] = {'F', ':', ',', '#'};  // 37, 25, 11, 2
  const unsigned kStart = 100, kRise = 2;     // per mille: where low runs start
  std::string out;
  uint64_t written = 0;
  unsigned tile = 1101, x = 1000, y = 1000;
  for (uint64_t n = 0; written < bytes; ++n) {
    if ((y += 1 + rng.below(40)) > 37000) {
      y = 1000 + rng.below(100);
      x += 1 + rng.below(30);
    }
    if (x > 32000) {
      x = 1000;
      ++tile;
    }
    out += "@A00581:412:HVWK2DSXY:2:" + std::to_string(tile) + ":" + std::to_string(x) + ":" +
           std::to_string(y) + " 1:N:0:GATCAGAT+AGCTTGAA\n";
    const size_t at = rng.below(uint32_t(ref.size() - 150));
    const bool reverse = rng.below(2);
    std::string read(150, 'N');
    for (size_t i = 0; i < 150; ++i) {
      char b = ref[at + i];
      if (reverse) {
        b = ref[at + 149 - i];
        b = b == 'A' ? 'T' : b == 'C' ? 'G' : b == 'G' ? 'C' : 'A';
      }
      if (rng.below(1000) < 4) b = "ACGT"[rng.below(4)];
      if (rng.below(20000) == 0) b = 'N';
      read[i] = b;
    }
    out += read;
    out += "\n+\n";
    unsigned bin = 0;
    for (size_t i = 0; i < 150; ++i) {
      // A run in a lower bin starts more often towards the end of the read.
      if (bin == 0 && rng.below(1000) < kStart + i * kRise)
        bin = 1 + rng.below(3);
      else if (bin != 0 && rng.below(100) < 40)
        bin = rng.below(4);
      out += read[i] == 'N' ? '#' : bins[bin];
    }
    out += '\n';
    if (out.size() >= (1u << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      written += out.size();
      out.clear();
    }
  }
  return std::fclose(stdout) == 0 ? 0 : 1;
}

// Writes a synthetic FASTA or FASTQ file of about N MiB to standard output:
//   make_inputs fasta|fastq MIB
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "synth.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "fasta") && std::strcmp(argv[1], "fastq"))) {
    std::fprintf(stderr, "usage: %s fasta|fastq MIB\n", argv[0]);
    return 2;
  }
  const size_t bytes = size_t(std::strtoull(argv[2], nullptr, 10)) << 20;
  auto emit = [](const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); };
  if (std::strcmp(argv[1], "fasta") == 0)
    synth::fasta(bytes, emit);
  else
    synth::fastq(bytes, emit);
  return std::fclose(stdout) == 0 ? 0 : 1;
}

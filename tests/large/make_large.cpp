// Writes the large files of the large-input tests to standard output:
//   make_large fasta RECORDS BASES   RECORDS records of BASES bases, 60 per line,
//                                    cycling "ACGTTGCAAC" (half of them G or C)
//   make_large markers COUNT         COUNT '>' bytes on one line
//   make_large reads COUNT           COUNT FASTQ reads of 150 pseudo-random bases
//                                    and binned qualities (compresses like reads)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  static char out[1 << 20];
  std::setvbuf(stdout, out, _IOFBF, sizeof out);
  if (argc == 4 && std::strcmp(argv[1], "fasta") == 0) {
    const long long records = std::atoll(argv[2]), bases = std::atoll(argv[3]);
    // 6 lines of 60 bases are a whole number of patterns, so every line of a
    // record starts at the same point of the cycle: build 6 lines once.
    const char* pattern = "ACGTTGCAAC";
    std::string lines[6];
    for (int l = 0; l < 6; ++l)
      for (int i = 0; i < 60; ++i) lines[l] += pattern[(l * 60 + i) % 10];
    for (long long r = 0; r < records; ++r) {
      std::printf(">r%lld\n", r + 1);
      long long left = bases;
      for (long long l = 0; left > 0; ++l) {
        const long long n = left < 60 ? left : 60;
        std::fwrite(lines[l % 6].data(), 1, size_t(n), stdout);
        std::putchar('\n');
        left -= n;
      }
    }
  } else if (argc == 3 && std::strcmp(argv[1], "markers") == 0) {
    static char block[1 << 16];
    std::memset(block, '>', sizeof block);
    long long left = std::atoll(argv[2]);
    for (; left > 0; left -= long(sizeof block))
      std::fwrite(block, 1, size_t(left < long(sizeof block) ? left : long(sizeof block)), stdout);
  } else if (argc == 3 && std::strcmp(argv[1], "reads") == 0) {
    const long long count = std::atoll(argv[2]);
    unsigned long long x = 88172645463325252ull;
    char seq[151], qual[151];
    seq[150] = qual[150] = '\0';
    for (long long r = 0; r < count; ++r) {
      for (int i = 0; i < 150; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        seq[i] = "ACGT"[x >> 62];
        qual[i] = "#,:F"[(x >> 58) & 3];
      }
      std::printf("@read%lld\n%s\n+\n%s\n", r + 1, seq, qual);
    }
  } else {
    std::fprintf(stderr, "usage: %s fasta RECORDS BASES | markers COUNT | reads COUNT\n", argv[0]);
    return 2;
  }
  return std::fclose(stdout) == 0 ? 0 : 1;
}

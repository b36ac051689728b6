/* A plain C record loop over kseq.h and zlib's gzread: the way a short GC
 * counter is commonly written, kept here as a baseline. gzopen reads plain
 * and gzip files alike. Counts, over every record's sequence, the bytes
 * g, c, G, C and a, t, A, T and prints
 *   GC content: GC GC+AT
 *   kseq_count FILE */
#include <stdint.h>
#include <stdio.h>
#include <zlib.h>

#include <htslib/kseq.h>

KSEQ_INIT(gzFile, gzread)

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  gzFile file = gzopen(argv[1], "r");
  if (!file) {
    perror(argv[1]);
    return 1;
  }
  /* 1 for a G or C byte, 2 for an A or T byte, 0 for any other. */
  unsigned char kind[256] = {0};
  kind['g'] = kind['c'] = kind['G'] = kind['C'] = 1;
  kind['a'] = kind['t'] = kind['A'] = kind['T'] = 2;

  uint64_t gc = 0, at = 0;
  kseq_t* seq = kseq_init(file);
  int length;
  while ((length = kseq_read(seq)) >= 0) {
    const unsigned char* s = (const unsigned char*)seq->seq.s;
    for (size_t i = 0; i < seq->seq.l; ++i) {
      const unsigned char k = kind[s[i]];
      gc += k == 1;
      at += k == 2;
    }
  }
  kseq_destroy(seq);
  gzclose(file);
  if (length < -1) {
    fprintf(stderr, "%s: malformed record (kseq_read returned %d)\n", argv[1], length);
    return 1;
  }
  printf("GC content: %llu %llu\n", (unsigned long long)gc, (unsigned long long)(gc + at));
  return 0;
}

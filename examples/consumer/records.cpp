// Lists the records of a FASTA or FASTQ file through the public reader API:
// one line per record with its name, its number of bases and its number of
// quality values (0 for FASTA records).
//   records FILE
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "fast.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: records FILE\n");
    return 2;
  }
  const char* path = argv[1];
  struct stat st;
  if (::stat(path, &st) != 0) {
    std::perror(path);
    return 1;
  }

  // The text buffer holds the whole file plus the zero byte that ends it; the
  // records are decoded in place, so their fields point into it.
  const int64_t length = int64_t(st.st_size) + 1;
  char* buffer = static_cast<char*>(std::calloc(size_t(length), 1));
  if (!buffer) {
    std::fprintf(stderr, "records: out of memory\n");
    return 1;
  }
  const int slots = extractFastq(path, buffer, length);
  SeqRecord* records =
      static_cast<SeqRecord*>(std::calloc(size_t(slots > 0 ? slots : 1), sizeof(SeqRecord)));
  if (!records) {
    std::fprintf(stderr, "records: out of memory\n");
    std::free(buffer);
    return 1;
  }
  int count = 0;
  int64_t bases = 0;
  decodeFastq(path, &count, &bases, buffer, length, records);

  for (int i = 0; i < count; ++i) {
    const SeqRecord& r = records[i];
    // countQthresh counts every base of a FASTA record; as quality values those have none.
    const int quals = r.is_fasta ? 0 : countQthresh(&r, INT_MIN);
    std::printf("%s\t%d\t%d\n", r.name, r.length, quals);
  }

  std::free(records);
  std::free(buffer);
  return 0;
}

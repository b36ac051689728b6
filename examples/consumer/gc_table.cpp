// GC counts of each record of a FASTA or FASTQ file (plain, gzip or BGZF; "-"
// is standard input) through the public streaming interface fastx::scan_gc:
// one line per record with its name, length, G/C and A/T counts, then the
// file's totals. Memory stays bounded whatever the file's size.
//   gc_table FILE
#include <cstdio>

#include "fast.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gc_table FILE\n");
    return 2;
  }
  fastx::GcScanOptions options;
  options.on_record = [](const fastx::GcRecord& r) {
    std::printf("%.*s\t%lld\t%lld\t%lld\n", int(r.name.size()), r.name.data(),
                static_cast<long long>(r.length), static_cast<long long>(r.gc),
                static_cast<long long>(r.at));
  };
  const fastx::GcFile file = fastx::scan_gc(argv[1], options);
  if (file.status != fastx::GcFile::Status::ok) {
    std::fprintf(stderr, "gc_table: %s: not read to its end\n", argv[1]);
    return 1;
  }
  std::printf("%lld records\t%lld\t%lld\t%lld\n", static_cast<long long>(file.records),
              static_cast<long long>(file.bases), static_cast<long long>(file.gc),
              static_cast<long long>(file.at));
  return 0;
}

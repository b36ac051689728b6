// Arbitrary bytes as a sequence file, through the reader exactly as the GC run
// drives it (buffer of file size + 1, record array of exactly the counted
// size), then every record operation on every decoded record. Every base and
// quality value a record hands out is read, so a pointer past the buffer is
// caught by AddressSanitizer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reader/stages.h"

namespace {
std::string path;

void write_file(const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w <= 0) std::abort();
    done += size_t(w);
  }
  ::close(fd);
}

volatile int sink;

void touch(const SeqRecord& r) {
  int sum = 0;
  for (int32_t i = 0; i < r.length; ++i) sum += r.bases[i];
  if (r.quals)
    for (int32_t i = 0; i < r.length; ++i) sum += r.quals[i];
  sum += int(std::strlen(r.name));
  if (r.comment) sum += int(std::strlen(r.comment));
  sink = sum;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/vandu-fuzz-XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  path = std::string(dir) + "/input";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_file(data, size);
  const int64_t length = int64_t(size) + 1;
  char* text = static_cast<char*>(std::malloc(size_t(length)));
  const int count = extractFastq(path.c_str(), text, length);
  if (count < 0) std::abort();
  auto* records =
      static_cast<SeqRecord*>(std::calloc(size_t(count) ? size_t(count) : 1, sizeof(SeqRecord)));
  int n = -1;
  int64_t total = -1;
  if (decodeFastq(path.c_str(), &n, &total, text, length, records, count) != records) std::abort();
  if (n < 0 || n > count || total < 0) std::abort();
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += records[i].length;
  if (sum != total) std::abort();
  fastaUC(records, n);
  fastaLC(records, n);
  for (int i = 0; i < n; ++i) {
    const SeqRecord& r = records[i];
    touch(r);
    if (r.is_fasta == 0 && r.quals == nullptr && r.length > 0 && countQthresh(&r, 0) != 0)
      std::abort();
    countQthresh(&r, int(data[0 % size]) - 128);
    SeqRecord copy{};
    if (duplicateRead(&r, &copy) == 0) {
      touch(copy);
      if (std::memcmp(copy.bases, r.bases, size_t(r.length)) != 0) std::abort();
      std::free(copy.bases);
    }
    SeqRecord rc{};
    if (reverseCompliment(&r, &rc) == 0) {
      touch(rc);
      std::free(rc.bases);
    }
  }
  std::free(records);
  std::free(text);
  return 0;
}

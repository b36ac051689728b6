// The floor of any whole-file design: allocate a buffer of the file's size + 1
// the way the tool does and read the file into it once. Prints one byte so the
// read cannot be optimised away.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "reader/stages.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = ::open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
  char* buffer = static_cast<char*>(fastx::alloc_zeroed(st.st_size + 1, 1));
  if (!buffer) return 1;
  int64_t filled = 0;
  while (filled < st.st_size) {
    const ssize_t r = ::read(fd, buffer + filled, size_t(st.st_size - filled));
    if (r <= 0) break;
    filled += r;
  }
  std::printf("%lld %d\n", static_cast<long long>(filled), buffer[filled / 2]);
  return 0;
}

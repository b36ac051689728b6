// The floor of any streaming design: read() the file to its end into one
// 256 KiB buffer that every read reuses. Prints the byte count and an xor of
// one byte per read, so that the loop cannot be optimised away.
//   read_small FILE
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> buffer(size_t(256) << 10);
  uint64_t total = 0;
  unsigned char mix = 0;
  for (;;) {
    const ssize_t r = ::read(fd, buffer.data(), buffer.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      std::perror(argv[1]);
      return 1;
    }
    if (r == 0) break;
    total += uint64_t(r);
    mix ^= buffer[size_t(r) - 1];
  }
  ::close(fd);
  std::printf("%llu %u\n", static_cast<unsigned long long>(total), unsigned(mix));
  return 0;
}

// Touches and frees N MiB of huge-page memory, so that the next program starts
// with memory the machine has already backed. On the VMs this was measured on,
// the first touch of never-used memory costs up to ~1.5 s per GiB, and which
// program ran before decided the timings; the benchmark runs this before every
// timed program alike.
//   warm_memory MIB
#include <cstdlib>
#include <cstring>

#include "reader/stages.h"

int main(int argc, char** argv) {
  const int64_t bytes = (argc > 1 ? std::atoll(argv[1]) : 1536) << 20;
  char* p = static_cast<char*>(fastx::alloc_zeroed(bytes, 1));
  if (!p) return 1;
  for (int64_t i = 0; i < bytes; i += 4096) p[i] = 1;
  return p[bytes / 2] == 1 ? 0 : 1;
}

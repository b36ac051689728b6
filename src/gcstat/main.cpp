// vandu_gcstat's entry: the allocator set for many inputs read at once, then
// the program.
#include <malloc.h>

#include "gcstat/run/run.h"

int main(int argc, char** argv) {
  // Every input (and every archive member) allocates and frees its blocks
  // of a few hundred KiB on its own thread. With the allocator's defaults
  // each free trims the thread's heap and the next input grows it again,
  // and every trim stops the other processors to flush their address
  // translations: buffers under 2 MiB (the input buffers of 1 MiB among
  // them) stay in the heaps, and a heap keeps up to 4 MiB free.
  mallopt(M_MMAP_THRESHOLD, 2 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
  return gcstat::gcstat_main(argc, argv);
}

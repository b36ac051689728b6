// Zero-filled memory for the large buffers of a run, advised to use huge pages.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "reader/stages.h"

namespace fastx {

void* alloc_zeroed(int64_t count, int64_t size) {
  int64_t bytes = 0;
  if (count < 0 || size < 0 || __builtin_mul_overflow(count, size, &bytes)) return nullptr;
  if (bytes == 0) bytes = 1;  // an empty array is still an array
  constexpr int64_t kHuge = int64_t(2) << 20;
  if (bytes < 2 * kHuge) return std::calloc(1, size_t(bytes));
  // Anonymous memory is zero already. Map with room to align the start to a
  // huge page, give the slack back, and advise huge pages for the rest.
  int64_t mapped = 0;
  if (__builtin_add_overflow(bytes, kHuge, &mapped)) return nullptr;
  void* raw =
      ::mmap(nullptr, size_t(mapped), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + uintptr_t(kHuge) - 1) & ~(uintptr_t(kHuge) - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + uintptr_t(mapped);
  const uintptr_t used_end = (aligned + uintptr_t(bytes) + 4095) & ~uintptr_t(4095);
  if (end > used_end) ::munmap(reinterpret_cast<void*>(used_end), end - used_end);
  ::madvise(reinterpret_cast<void*>(aligned), size_t(bytes), MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void free_zeroed(void* p, int64_t count, int64_t size) {
  if (!p) return;
  const int64_t bytes = std::max<int64_t>(count * size, 1);
  constexpr int64_t kHuge = int64_t(2) << 20;
  if (bytes < 2 * kHuge)
    std::free(p);
  else
    ::munmap(p, size_t((bytes + 4095) & ~int64_t(4095)));
}

}  // namespace fastx

#include "support/memory_hints.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace vindle {

void adviseHugePages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (data == nullptr || bytes < 2 * kHuge) return;
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (last <= first) return;
  // Failure (no transparent huge pages, an old kernel) leaves small pages.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void keepFreedMemoryForReuse() {
  (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest the allocator takes
  (void)::mallopt(M_TRIM_THRESHOLD, 512 << 20);
  (void)::mallopt(M_TOP_PAD, 16 << 20);
}

}  // namespace vindle

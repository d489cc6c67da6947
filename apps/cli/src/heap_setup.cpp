#include "heap_setup.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zozidaruva {

void prepare_heap() {
  constexpr std::size_t reserve = std::size_t{512} << 20;
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;

  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, static_cast<int>(reserve));
  // Growing the heap once reserves address space only; nothing is touched yet.
  void* probe = std::malloc(1 << 20);
  if (probe != nullptr) {
    const auto begin = (reinterpret_cast<std::uintptr_t>(probe) + huge_page - 1) & ~(huge_page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(huge_page - 1);
    // Advice only: where huge pages are unavailable nothing changes.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    std::free(probe);
  }
  mallopt(M_TOP_PAD, 64 << 20);
}

}  // namespace zozidaruva

#include "heap_setup.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zozidaruva {

// Every step below is tuning only: a setting the allocator refuses leaves its
// default in place, and the run goes on with it.
void prepare_heap() {
  constexpr std::size_t reserve = std::size_t{512} << 20;
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  constexpr int normal_top_pad = 64 << 20;

  // mallopt returns 1 on success and 0 when it refuses the value.
  if (mallopt(M_TRIM_THRESHOLD, 1 << 30) != 1 || mallopt(M_MMAP_THRESHOLD, 1 << 30) != 1) return;
  if (mallopt(M_TOP_PAD, static_cast<int>(reserve)) != 1) return;
  // Growing the heap once reserves address space only; nothing is touched yet.
  // Under a tight address-space limit the reservation fails and is skipped.
  if (void* probe = std::malloc(1 << 20); probe != nullptr) {
    const void* top = sbrk(0);
    if (top != reinterpret_cast<void*>(-1)) {
      const auto begin = (reinterpret_cast<std::uintptr_t>(probe) + huge_page - 1) & ~(huge_page - 1);
      const auto end = reinterpret_cast<std::uintptr_t>(top) & ~(huge_page - 1);
      // Advice only: where huge pages are unavailable madvise refuses it and
      // nothing changes, so its result is deliberately not acted on.
      if (end > begin) static_cast<void>(madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE));
    }
    std::free(probe);
  }
  // Back to a normal pad. A value the allocator accepted once is not refused
  // now; were it, later growths would only reserve more address space.
  static_cast<void>(mallopt(M_TOP_PAD, normal_top_pad));
}

}  // namespace zozidaruva

#include "support/heap_setup.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace zz::support {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define ZZ_FOREIGN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZZ_FOREIGN_ALLOCATOR 1
#endif

#if defined(__GLIBC__) && !defined(ZZ_FOREIGN_ALLOCATOR)

// Every step below is tuning only: a setting the allocator refuses leaves its
// default in place, and the run goes on with it.
void prepare_heap(std::size_t state_file_bytes) {
  // Below this the default allocator's few thousand page faults cost less
  // than the system calls that would avoid them.
  constexpr std::size_t small_state = std::size_t{4} << 20;
  if (state_file_bytes < small_state) return;
  // The run's peak is about two and a half times the file (its text, the
  // parsed tree pointing into it, the records); a little more is reserved.
  const std::size_t reserve = 3 * state_file_bytes + (std::size_t{32} << 20);
  if (reserve > static_cast<std::size_t>(INT_MAX)) return;
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  constexpr int normal_top_pad = 64 << 20;

  // mallopt returns 1 on success and 0 when it refuses the value. Large
  // blocks stay in the reserved region instead of separate mappings.
  if (mallopt(M_TRIM_THRESHOLD, INT_MAX) != 1 || mallopt(M_MMAP_THRESHOLD, 1 << 30) != 1) return;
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

#else

void prepare_heap(std::size_t) {}

#endif

}  // namespace zz::support

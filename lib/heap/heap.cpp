#include "heap/heap.hpp"

#ifdef HEAP_JEMALLOC
#include <jemalloc/jemalloc.h>

#include <string>
#else
#include <malloc.h>
#endif

namespace heap {

void GiveBackFreeMemory() {
#ifdef HEAP_JEMALLOC
  // Every arena, and the freed memory the calling thread's cache holds.
  (void)mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  const std::string purge_all = "arena." + std::to_string(MALLCTL_ARENAS_ALL) + ".purge";
  (void)mallctl(purge_all.c_str(), nullptr, nullptr, nullptr, 0);
#else
  malloc_trim(0);
#endif
}

}  // namespace heap

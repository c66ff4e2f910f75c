#include "crypto/argon2_memory.hpp"

#include <argon2.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "host/processors.hpp"

namespace crypto {
namespace {

struct IdleBlock {
  uint8_t* block;
  std::chrono::steady_clock::time_point since;
  bool resident;  // its pages still held
};

struct Pool {
  std::mutex mutex;
  std::vector<uint8_t*> owned;  // every block the pool ever made
  std::vector<IdleBlock> idle;  // blocks ready for reuse, the most recently used last
  size_t limit = host::LogicalProcessors();
};

// Never destroyed: a derivation still running at exit may return its block,
// and the blocks stay reachable (not leaks) until the process ends.
Pool& ThePool() {
  static Pool& pool = *new Pool;
  return pool;
}

uint8_t* PlainAllocate(size_t bytes) {
  // libargon2 reads blocks as 64-bit words; 64-byte alignment suits its SIMD code.
  size_t rounded = (bytes + 63) / 64 * 64;
  return static_cast<uint8_t*>(std::aligned_alloc(64, rounded));
}

}  // namespace

int AllocateArgon2Memory(uint8_t** memory, size_t bytes) {
  *memory = nullptr;
  if (bytes <= kPooledBytes) {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    if (!pool.idle.empty()) {
      *memory = pool.idle.back().block;
      pool.idle.pop_back();
      return ARGON2_OK;
    }
    if (pool.owned.size() < pool.limit) {
      // Mapped whole, page-aligned: exactly the block's pages and no header page.
      void* mapped =
          ::mmap(nullptr, kPooledBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
      uint8_t* block = static_cast<uint8_t*>(mapped);
      pool.owned.push_back(block);
      *memory = block;
      return ARGON2_OK;
    }
  }
  *memory = PlainAllocate(bytes);
  return *memory ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

void FreeArgon2Memory(uint8_t* memory, size_t /*bytes*/) {
  if (!memory) return;
  Pool& pool = ThePool();
  {
    std::lock_guard lock(pool.mutex);
    if (std::find(pool.owned.begin(), pool.owned.end(), memory) != pool.owned.end()) {
      pool.idle.push_back({memory, std::chrono::steady_clock::now(), true});
      return;
    }
  }
  std::free(memory);
}

void ReleaseIdleArgon2Memory(std::chrono::steady_clock::duration idle_for) {
  Pool& pool = ThePool();
  const auto before = std::chrono::steady_clock::now() - idle_for;
  std::lock_guard lock(pool.mutex);
  for (IdleBlock& idle : pool.idle) {
    if (!idle.resident || idle.since > before) continue;
    // The mapping stays: its next use finds zeroed pages, faulted in again.
    if (::madvise(idle.block, kPooledBytes, MADV_DONTNEED) == 0) idle.resident = false;
  }
}

size_t PooledBlocks() {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  return pool.owned.size();
}

}  // namespace crypto

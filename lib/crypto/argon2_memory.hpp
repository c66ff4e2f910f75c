#pragma once
// Working memory for Argon2 derivations. Faulting in a fresh 64 MiB block costs
// about as much as the derivation itself, so blocks of up to kPooledBytes are
// kept after use and handed to the next derivation: at most one per derivation
// slot. Larger requests, and requests beyond the pool, use plain allocations.
// The allocator signatures are libargon2's callbacks, which carry no context,
// hence one process-wide pool.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace crypto {

inline constexpr size_t kPooledBytes = size_t{64} << 20;

int AllocateArgon2Memory(uint8_t** memory, size_t bytes);
void FreeArgon2Memory(uint8_t* memory, size_t bytes);

// Gives the pages of blocks idle for longer than idle_for back to the system:
// a server that hashed a burst of passwords does not hold their memory while
// nobody logs in. The first derivation after that faults a block in again.
void ReleaseIdleArgon2Memory(std::chrono::steady_clock::duration idle_for);

// Blocks the pool owns (in use or idle), for tests and benchmarks.
size_t PooledBlocks();

}  // namespace crypto

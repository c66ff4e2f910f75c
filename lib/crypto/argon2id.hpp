#pragma once
// Argon2id (version 19) key derivation, bounded by the process-wide derivation
// slots and using the pooled working memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace crypto {

struct Argon2Params {
  uint32_t memory_kib = 0;
  uint32_t iterations = 0;
  uint8_t parallelism = 0;
};

// The most working memory a derivation may ask for: parameters come from
// stored text, and a hostile row must not exhaust the machine.
inline constexpr uint32_t kMaxArgon2MemoryKiB = 1u << 20;  // 1 GiB

inline const err::Error ErrArgon2MemoryTooLarge{err::Code::kInvalidArgument,
                                                "argon2: memory size above the 1 GiB limit"};

// Errors: ErrArgon2MemoryTooLarge, ErrHashingBusy (derivation_slots.hpp) when
// the slots' queue is full, or libargon2's message for parameters it
// rejects (no iterations, no lanes, too little memory for the lanes, a salt
// under 8 bytes, a key under 4 bytes).
err::Result<std::string> DeriveArgon2idKey(std::string_view password, std::string_view salt,
                                           const Argon2Params& params, size_t key_length);

// Derivations started since the process began (each one that got its slots),
// so that tests can tell how many a code path runs.
uint64_t DerivationsRun();

}  // namespace crypto

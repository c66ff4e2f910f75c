#pragma once
// Password hashes in the encoded Argon2id form
//   $argon2id$v=19$m=65536,t=1,p=N$<salt>$<key>
// salt and key in standard base64 without padding. New hashes use 64 MiB,
// one iteration, one lane per logical processor (counted at start, at most
// 255), a 16-byte random salt and a 32-byte key. Verification takes every
// parameter from the stored text, within the bounds below.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace crypto {

// Longest stored hash that verification reads; anything longer fails.
inline constexpr size_t kMaxEncodedHashLength = 4096;

// The stored parameters verification accepts. Memory: at most the 64 MiB
// block a derivation slot keeps (what new hashes use), so one verification
// holds one slot and no fresh memory. Work: memory times iterations at most
// four times a new hash's (four passes over 64 MiB, or more passes over less
// memory), as a derivation's time grows with that product. Lanes: 1 to 255,
// the format's own bound and what new hashes use on the largest machines;
// they split the memory without adding work (libargon2 wants 8 KiB per lane).
inline constexpr uint32_t kMaxVerifyMemoryKiB = 64 * 1024;
inline constexpr uint64_t kMaxVerifyWorkKiB = 4 * uint64_t{kMaxVerifyMemoryKiB};

// Fails when the random source or the derivation fails; ErrHashingBusy
// (derivation_slots.hpp) when the hashing queue is full.
err::Result<std::string> HashPassword(std::string_view password);

// True only when encoded is a well-formed Argon2id v19 hash of password.
// Malformed, foreign or unsupported hashes give false; never throws. Errors,
// decided before any derivation: kInvalidArgument for a hash whose parameters
// are outside the bounds above (the text names them); ErrHashingBusy when the
// hashing queue is full; kResourceExhausted when the memory is not there.
err::Result<bool> VerifyPassword(std::string_view password, std::string_view encoded);

// For a login that has no stored hash to check (unknown name, no password):
// runs the derivation that verifying a new hash runs, against a hash no
// password matches, so that such a login costs what a wrong password costs.
// Errors as VerifyPassword's for the queue and memory.
err::Result<void> VerifyWithoutHash(std::string_view password);

// The parallelism new hashes are made with.
unsigned HashParallelism();

}  // namespace crypto

#pragma once
// The least a loop over libargon2 can pay per derivation with the stored
// hashes' parameters (64 MiB, one pass): one buffer per thread, allocated on
// first use and kept. Shared by the benchmarks that set our hashing against it.
#include <argon2.h>

#include <cstdint>
#include <cstdlib>

namespace rawargon2 {

inline constexpr uint32_t kMemoryKiB = 64 * 1024;

struct Buffer {
  uint8_t* data = nullptr;
  size_t size = 0;
  ~Buffer() { std::free(data); }
};
inline thread_local Buffer buffer;

inline int Allocate(uint8_t** memory, size_t bytes) {
  if (buffer.size < bytes) {
    std::free(buffer.data);
    buffer.data = static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
    buffer.size = buffer.data ? bytes : 0;
  }
  *memory = buffer.data;
  return buffer.data ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

inline void Keep(uint8_t*, size_t) {}

// One derivation of a 32-byte key into out, over lanes lanes on threads threads.
inline bool Derive(unsigned lanes, unsigned threads, uint8_t* out) {
  static uint8_t salt[16] = "bench salt 1234";
  static uint8_t password[] = "benchmark password";
  argon2_context ctx{};
  ctx.out = out;
  ctx.outlen = 32;
  ctx.pwd = password;
  ctx.pwdlen = sizeof password - 1;
  ctx.salt = salt;
  ctx.saltlen = sizeof salt;
  ctx.t_cost = 1;
  ctx.m_cost = kMemoryKiB;
  ctx.lanes = lanes;
  ctx.threads = threads;
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = Allocate;
  ctx.free_cbk = Keep;
  return argon2_ctx(&ctx, Argon2_id) == ARGON2_OK;
}

}  // namespace rawargon2

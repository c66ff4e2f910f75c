#include "crypto/argon2id.hpp"

#include <argon2.h>

#include <atomic>

#include "crypto/argon2_memory.hpp"
#include "crypto/derivation_slots.hpp"

namespace crypto {
namespace {

// Slots a derivation occupies: one per started 64 MiB of working memory.
unsigned SlotWeight(uint32_t memory_kib) {
  constexpr uint64_t kSlotKiB = kPooledBytes / 1024;
  return static_cast<unsigned>((uint64_t{memory_kib} + kSlotKiB - 1) / kSlotKiB);
}

std::atomic<uint64_t> derivations_run{0};

}  // namespace

uint64_t DerivationsRun() { return derivations_run.load(std::memory_order_relaxed); }

err::Result<std::string> DeriveArgon2idKey(std::string_view password, std::string_view salt,
                                           const Argon2Params& params, size_t key_length) {
  if (params.memory_kib > kMaxArgon2MemoryKiB) return err::Fail(ErrArgon2MemoryTooLarge);
  if (key_length > UINT32_MAX || password.size() > UINT32_MAX || salt.size() > UINT32_MAX)
    return err::Fail(err::Code::kInvalidArgument, "argon2: input too long");

  std::string key(key_length, '\0');
  argon2_context ctx{};
  ctx.out = reinterpret_cast<uint8_t*>(key.data());
  ctx.outlen = static_cast<uint32_t>(key_length);
  // libargon2 takes non-const pointers but writes to them only when asked to
  // clear them (flags), which is not done here.
  ctx.pwd = password.empty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = salt.empty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(salt.data()));
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.t_cost = params.iterations;
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.parallelism;
  // The lanes are computed one after the other on the calling thread: threads
  // do not change the result, the slots already keep every processor busy
  // under load, and libargon2 ends each of its threads with pthread_exit,
  // whose unwinding costs time at every pass and memory the first time.
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = AllocateArgon2Memory;
  ctx.free_cbk = FreeArgon2Memory;
  ctx.flags = ARGON2_DEFAULT_FLAGS;

  int rc;
  {
    auto lease = SharedDerivationSlots().Acquire(SlotWeight(params.memory_kib));
    if (!lease) return err::Fail(lease.error());
    derivations_run.fetch_add(1, std::memory_order_relaxed);
    rc = argon2_ctx(&ctx, Argon2_id);
  }
  if (rc != ARGON2_OK) {
    const err::Code code =
        rc == ARGON2_MEMORY_ALLOCATION_ERROR ? err::Code::kResourceExhausted : err::Code::kInternal;
    return err::Fail(code, std::string("argon2: ") + argon2_error_message(rc));
  }
  return key;
}

}  // namespace crypto

#pragma once
// An operator's lock on an account (siteadmin lock and unlock), SQL only.
// While locked the account signs in by no means: Usermodel::Authenticate and
// Sessions::Begin refuse it with ErrAccountLocked. Coroutines for an I/O
// thread, as the account store's; writes log their own failures.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "pg/async_pools.hpp"
#include "store/awaitable.hpp"

namespace store {

struct AccountLock {
  std::chrono::sys_seconds at{};
  std::string reason;
  std::string by;  // the operator's system user
};

struct AccountLocks {
  const pg::AsyncPools* pools = nullptr;

  // Locks the account and, in the same statement, ends its sessions as
  // "sign out everywhere" does (the generation raised, the rows deleted).
  // Locking a locked account keeps its first lock's time and takes the new
  // reason. pg::ErrNoRows when no account has the id.
  Awaitable<err::Result<void>> Lock(std::int32_t account, std::string_view reason, std::string_view by) const;
  // Lifts the lock; false when the account was not locked. pg::ErrNoRows
  // when no account has the id.
  Awaitable<err::Result<bool>> Unlock(std::int32_t account) const;
  // The account's lock; nullopt when it is not locked (or is gone).
  Awaitable<err::Result<std::optional<AccountLock>>> LockOf(std::int32_t account) const;
};

}  // namespace store

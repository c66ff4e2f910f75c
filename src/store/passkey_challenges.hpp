#pragma once
// The challenges handed to browsers for the passkey ceremonies, kept here
// (not in the cookie) so that each is usable once, by whichever instance the
// answer reaches, for kChallengeLife. SQL only; times are the database's
// clock. Coroutines for an I/O thread, as the account store's. Write
// operations log their own failures.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "pg/async_pools.hpp"
#include "store/awaitable.hpp"

namespace store {

enum class ChallengeUse {
  kRegister,  // adding a passkey to an account, its password (and code) given
  kSignIn,    // signing in, by whoever holds a passkey
};

inline constexpr std::chrono::minutes kChallengeLife{5};
// Challenges one client address may hold unused at once: a login page asks
// for one each time it is shown, so this is well above one player's reloads.
inline constexpr std::int64_t kChallengesPerAddress = 60;

struct PasskeyChallenges {
  const pg::AsyncPools* pools = nullptr;

  // Keeps a challenge (raw bytes) for the use, and for the account (0: none,
  // a sign-in). False when the address holds kChallengesPerAddress already:
  // nothing is kept then.
  Awaitable<err::Result<bool>> Issue(std::string_view challenge, ChallengeUse use, std::int32_t account,
                                     std::string_view address) const;

  // Takes the challenge for the use, if it is kept and has not expired: the
  // account it was issued for (0 for a sign-in). It can never be taken again.
  // ErrNoRecord when there is none.
  Awaitable<err::Result<std::int32_t>> Take(std::string_view challenge, ChallengeUse use) const;

  // Deletes the expired ones (the housekeeping's).
  Awaitable<err::Result<void>> DeleteExpired() const;
};

}  // namespace store

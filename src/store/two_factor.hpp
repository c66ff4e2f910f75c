#pragma once
// Two-factor sign-in of each account: the sealed secret (and the one waiting
// for its first code), whether it is on, the time step of the last code
// taken, and the keyed hashes of the recovery codes. SQL only: the sealing,
// the codes and their hashes are the caller's. Write operations log their
// own failures.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "pg/async_pools.hpp"
#include "store/awaitable.hpp"

namespace store {

struct TwoFactorState {
  bool enabled = false;
  std::string secret;   // sealed, base64; empty while it is off
  std::string pending;  // sealed, base64; a secret shown but not yet confirmed
  std::int64_t last_step = 0;
  std::int64_t recovery_codes_left = 0;
};

struct TwoFactor {
  const pg::AsyncPools* pools = nullptr;

  // The account's state; the zero state when it never began to turn it on.
  Awaitable<err::Result<TwoFactorState>> Get(std::int32_t account) const;

  // Keeps a new secret waiting for its first code, in place of any other;
  // false when two-factor sign-in is already on (nothing changes then).
  Awaitable<err::Result<bool>> SetPending(std::int32_t account, std::string_view sealed) const;

  // Turns two-factor sign-in on with the waiting secret, if it is still the
  // one the caller checked a code against (pending): that code's step is
  // taken, the recovery codes replace any others, and the account's session
  // generation goes up, all in one statement. The new generation, or nullopt
  // when the waiting secret changed meanwhile or it is already on.
  Awaitable<err::Result<std::optional<std::int32_t>>> Enable(std::int32_t account, std::string_view pending,
                                                             std::int64_t step,
                                                             std::span<const std::string> code_hashes) const;

  // Takes a code's step if it is later than the last one taken; false when
  // it is not (the code was used, here or by a request at the same time).
  Awaitable<err::Result<bool>> TakeStep(std::int32_t account, std::int64_t step) const;

  // Takes a recovery code: true when it was one of the account's, which it
  // then no longer is.
  Awaitable<err::Result<bool>> TakeRecoveryCode(std::int32_t account, std::string_view code_hash) const;

  // Replaces every recovery code of an account that has two-factor sign-in
  // on; false when it is off.
  Awaitable<err::Result<bool>> ReplaceRecoveryCodes(std::int32_t account,
                                                    std::span<const std::string> code_hashes) const;

  // Turns it off: the secrets and the recovery codes go.
  Awaitable<err::Result<void>> Disable(std::int32_t account) const;
};

}  // namespace store

#pragma once
// Two-factor sign-in of each account: the sealed secret (and the one waiting
// for its first code), whether it is on, the time step of the last code
// taken, and the keyed hashes of the recovery codes. SQL only: the sealing,
// the codes and their hashes are the caller's. Write operations log their
// own failures.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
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
  // Made within kPendingLife: showing the set-up page again keeps it.
  bool pending_fresh = false;
  std::int64_t last_step = 0;
  std::int64_t recovery_codes_left = 0;
  std::int64_t codes_tried = 0;  // every code attempt ever counted; only grows
};

// Wrong codes of one account, from anywhere and whatever else happened
// between them (a right password clears nothing): beyond them every code
// attempt waits for the window to have room.
inline constexpr std::int64_t kCodeFailures = 5;
inline constexpr std::chrono::seconds kCodeWindow = std::chrono::minutes(15);
// How long the set-up page keeps showing the secret it made.
inline constexpr std::chrono::seconds kPendingLife = std::chrono::minutes(10);
// No bound of a single sign-in on the attempts (TakeCodeAttempt).
inline constexpr std::int64_t kAnyAttempts = std::numeric_limits<std::int64_t>::max();

// What became of a code attempt.
struct CodeAttempt {
  enum class Outcome {
    kTaken,         // counted: check the code now
    kAccountLimit,  // kCodeFailures wrong codes within kCodeWindow: wait
    kSignInOver,    // this sign-in has tried all it may
  };
  Outcome outcome = Outcome::kTaken;
  std::chrono::seconds wait{0};       // kAccountLimit: whole seconds, at least 1
  std::int64_t tried_in_sign_in = 0;  // kTaken: this attempt included
};

struct TwoFactor {
  const pg::AsyncPools* pools = nullptr;

  // The account's state; the zero state when it never began to turn it on.
  Awaitable<err::Result<TwoFactorState>> Get(std::int32_t account) const;

  // Keeps a new secret waiting for its first code, in place of any other
  // made more than kPendingLife ago; false when two-factor sign-in is
  // already on or a fresh one waits (nothing changes then).
  Awaitable<err::Result<bool>> SetPending(std::int32_t account, std::string_view sealed) const;

  // Turns two-factor sign-in on with the waiting secret, if it is still the
  // one the caller checked a code against (pending): that code's step is
  // taken, the recovery codes replace any others, and the account's session
  // generation goes up, ending every other session of the account (their
  // rows go; the session of id kept stays), all in one statement. The new
  // generation, or nullopt when the waiting secret changed meanwhile or it is
  // already on.
  Awaitable<err::Result<std::optional<std::int32_t>>> Enable(
      std::int32_t account, std::string_view pending, std::int64_t step,
      std::span<const std::string> code_hashes, std::optional<std::string_view> kept = std::nullopt) const;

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

  // Counts an attempt at a code of the account before it is checked, in one
  // statement under the row's lock, so that attempts at the same time cannot
  // all pass the limits: kCodeFailures within kCodeWindow for the account,
  // and per_sign_in beyond tried_before (codes_tried when the sign-in began;
  // kAnyAttempts: no such bound). The attempt stays counted as a wrong code
  // until ClearCodeFailures. An account without the row has nothing to
  // guess: its attempts are taken.
  Awaitable<err::Result<CodeAttempt>> TakeCodeAttempt(std::int32_t account, std::int64_t tried_before,
                                                      std::int64_t per_sign_in) const;
  // A right code: the account's wrong ones are forgotten.
  Awaitable<err::Result<void>> ClearCodeFailures(std::int32_t account) const;

  // Turns it off: the secrets and the recovery codes go.
  Awaitable<err::Result<void>> Disable(std::int32_t account) const;
};

}  // namespace store

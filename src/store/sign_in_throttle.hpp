#pragma once
// The counts behind sign-in throttling, in PostgreSQL so that every instance
// sees the same ones: failed logins per name and client address, wrong
// current passwords per account, reset link requests per client address.
// SQL only; the windows are measured by the database's clock. Coroutines for
// an I/O thread, as the account store's. Write operations log their own
// failures.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "pg/async_pools.hpp"
#include "store/awaitable.hpp"

namespace store {

// At most `events` within `length`; the next is allowed once the oldest of
// them leaves the window.
struct Window {
  std::int64_t events;
  std::chrono::seconds length;
};

// Failed logins of one name from one client address.
inline constexpr Window kNameAndAddressWindow{5, std::chrono::minutes(15)};
// Failed logins from one client address over all names. High enough for the
// players behind one shared address (a school, a mobile carrier).
inline constexpr Window kAddressWindow{100, std::chrono::hours(1)};
// Failed logins of one name over all addresses (slow distributed guessing).
inline constexpr Window kNameWindow{100, std::chrono::hours(1)};
// Wrong current passwords given for one account.
inline constexpr Window kPasswordCheckWindow{5, std::chrono::minutes(15)};
// Reset link requests from one client address.
inline constexpr Window kResetRequestWindow{10, std::chrono::hours(1)};
// Rows older than this count for nothing and are deleted.
inline constexpr std::chrono::seconds kLongestWindow = std::chrono::hours(1);

enum class LoginRule { kNameAndAddress, kAddress, kName };

// Why and for how long a login is refused; the wait is whole seconds, at least 1.
struct LoginRefusal {
  LoginRule rule;
  std::chrono::seconds wait;
};

// The rows each table keeps.
struct ThrottleRows {
  std::int64_t login_failures = 0;
  std::int64_t password_check_failures = 0;
  std::int64_t reset_requests = 0;
};

struct SignInThrottle {
  const pg::AsyncPools* pools = nullptr;

  // The rule that refuses a login of username from address now, the one with
  // the longest wait when several do; nullopt when the login may be tried.
  // known_account, known_generation: the account this browser signed into
  // before and its session generation then (account 0: none); when username
  // is that account's and the generation is still current, the per-address
  // and per-name rules do not apply.
  Awaitable<err::Result<std::optional<LoginRefusal>>> LoginRefused(std::string_view username,
                                                                   std::string_view address,
                                                                   std::int32_t known_account,
                                                                   std::int32_t known_generation) const;
  // A wrong password, or a name no account has.
  Awaitable<err::Result<void>> RecordLoginFailure(std::string_view username, std::string_view address) const;
  // The failed logins of username counted now (within kNameWindow), over
  // every address, for an operator looking at the account.
  Awaitable<err::Result<std::int64_t>> LoginFailuresOf(std::string_view username) const;
  // A successful login clears the count of its name from its address.
  Awaitable<err::Result<void>> ClearLoginFailures(std::string_view username, std::string_view address) const;

  // How long the account's current-password check is refused; nullopt when it may run.
  Awaitable<err::Result<std::optional<std::chrono::seconds>>> PasswordCheckRefused(
      std::int32_t account) const;
  Awaitable<err::Result<void>> RecordPasswordCheckFailure(std::int32_t account) const;
  Awaitable<err::Result<void>> ClearPasswordCheckFailures(std::int32_t account) const;

  // Counts a reset link request from address, unless the address is over its
  // limit: then nothing is counted and the wait is returned.
  Awaitable<err::Result<std::optional<std::chrono::seconds>>> TakeResetRequest(
      std::string_view address) const;

  // Deletes the rows older than kLongestWindow and answers how many are kept.
  Awaitable<err::Result<ThrottleRows>> DeleteExpired() const;
};

}  // namespace store

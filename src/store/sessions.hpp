#pragma once
// The sessions store: one row per signed-in browser (`sessions`), SQL only.
// The cookie carries the session's id, 128 random bits; the table keeps only
// its SHA-256. The login gate's check of a session is part of the account
// store's CurrentAccount (one statement per gated request); ending every
// session of an account is part of the statements that raise its generation.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "pg/async_pools.hpp"
#include "store/awaitable.hpp"

namespace store {

// How often the gate writes a session's last use, at most.
inline constexpr std::chrono::minutes kLastUseEvery{5};

// The most sessions the account page lists: the current one, then the most
// recently used.
inline constexpr int kListedSessions = 50;

// One session as the account page lists it.
struct SessionRow {
  std::string Handle;  // names the session in a request to end it; never its id
  std::chrono::sys_seconds Began{};
  std::chrono::sys_seconds LastUsed{};
  std::string Address;   // the client at sign-in
  std::string Browser;   // the short description of its User-Agent at sign-in
  bool Current = false;  // the session of the request that read the list

  friend bool operator==(const SessionRow&, const SessionRow&) = default;
};

// The hexadecimal SHA-256 of a session id, as the statements send it.
std::string SessionIDHash(std::string_view id);

// Whether text has the form of a handle (a UUID: 8-4-4-4-12 hexadecimal
// digits), checked before it is sent.
bool IsSessionHandle(std::string_view text);

struct Sessions {
  const pg::AsyncPools* pools = nullptr;

  // Stores a new session of the account and returns its id for the cookie
  // (22 characters of URL-safe base64). ErrAccountLocked, and nothing
  // stored, while the account is locked (or once it is gone).
  Awaitable<err::Result<std::string>> Begin(std::int32_t account, std::string_view address,
                                            std::string_view browser) const;
  // Writes now as the last use of the account's session of that id, unless
  // it was written within kLastUseEvery (logged on failure).
  Awaitable<err::Result<void>> Touch(std::int32_t account, std::string_view id) const;
  // Ends the account's session of that id (its row goes); ending one that
  // is gone already is no error.
  Awaitable<err::Result<void>> End(std::int32_t account, std::string_view id) const;
  // Ends the account's session of that handle: false when the account has
  // none such (a handle of another account's session, a malformed one).
  Awaitable<err::Result<bool>> EndByHandle(std::int32_t account, std::string_view handle) const;
  // The account's live sessions, most recently used first (at most
  // kListedSessions), for the operator's and the player's records.
  Awaitable<err::Result<std::vector<SessionRow>>> List(std::int32_t account) const;
  // Deletes the rows of sessions that are no longer live; how many.
  Awaitable<err::Result<std::int64_t>> DeleteExpired() const;
};

}  // namespace store

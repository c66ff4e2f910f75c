#pragma once
// The account store: the rows of `accounts`, SQL only.
//
// Every operation is a coroutine for an I/O thread: its statements run on the
// database pool of that thread and suspend it, holding no thread, while the
// server works; password derivations, which block, run on the workers.
//
// Results carry the error and no value on failure. Fixed errors are compared
// by identity: a single-row read that matches nothing gives the pool's
// pg::ErrNoRows, a value distinct from ErrNoRecord. Write operations log their
// own failures (the error's text, one line); reads never log, but for a stored
// password hash outside the verification bounds.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "offload/workers.hpp"
#include "pg/async_pools.hpp"
#include "store/awaitable.hpp"
#include "store/errors.hpp"
#include "store/page_reads.hpp"
#include "store/sessions.hpp"

namespace store {

// One row of accounts.
struct Account {
  std::int32_t ID = 0;
  std::string Username;
  std::string Password;  // the stored encoded hash, byte for byte; empty when NULL
  std::int32_t Color = 0;
  std::string Firstname;
  std::string Lastname;
  std::string Email;
  std::chrono::sys_seconds Created{};  // the database's clock at insert, as an instant (UTC)
  std::string StripeID;                // empty while the account has no Stripe customer
  bool EmailConfirmed = false;         // Email is the address the player last confirmed

  friend bool operator==(const Account&, const Account&) = default;
};

// Who a successful login proves the visitor to be: the account, and the
// generation of its sessions that the new session belongs to.
struct SignedInAccount {
  std::int32_t ID = 0;
  std::int32_t Generation = 0;
};

// What checking a session's account tells, in one statement.
struct SessionAccount {
  bool current = false;        // the account exists with the session's generation (and session)
  std::optional<Account> row;  // its row, when current and every column reads as an Account's
  PageRows page;               // the parts asked for, when current
};

// The fields of a registration, by name: five strings side by side are
// too easy to pass in the wrong order.
struct NewAccount {
  std::string_view username;
  std::string_view password;  // in the clear; the store keeps only its hash
  std::string_view firstname;
  std::string_view lastname;
  std::string_view email;
};

struct Usermodel {
  const pg::AsyncPools* DB = nullptr;
  offload::Workers* hashing = nullptr;  // where derivations run

  // Hashes the password and stores the account with an empty StripeID.
  // Returns the new account id. When the hashing queue is full it stores
  // nothing and fails with crypto::ErrHashingBusy (kResourceExhausted).
  Awaitable<err::Result<std::int32_t>> Insert(const NewAccount& account) const;
  // Records the account's Stripe customer.
  Awaitable<err::Result<void>> SetStripeID(std::int32_t id, std::string_view stripeid) const;
  // Records the account's Stripe customer only while it has none; false when
  // the account already had one (or is gone), so a concurrent first use keeps
  // the customer that was stored first.
  Awaitable<err::Result<bool>> SetStripeIDIfEmpty(std::int32_t id, std::string_view stripeid) const;
  // ErrNoRecord for id 0 (nothing sent); pg::ErrNoRows when no row has the id.
  Awaitable<err::Result<Account>> GetAccount(std::int32_t id) const;
  // pg::ErrNoRows when no account has the name.
  Awaitable<err::Result<Account>> AccountByUsername(std::string_view username) const;
  // The accounts whose address is email, compared without case (addresses
  // need not be unique), by id, at most limit of them.
  Awaitable<err::Result<std::vector<Account>>> AccountsByEmail(std::string_view email, int limit) const;
  // The id of the account whose Stripe customer is stripeid; pg::ErrNoRows when
  // none, always for an empty stripeid.
  Awaitable<err::Result<std::int32_t>> AccountByStripeID(std::string_view stripeid) const;
  // The account and its session generation when the password matches.
  // ErrInvalidCredentials when it does not or the name is unknown. Passed on
  // before anything was checked: the hashing queue being full or the memory
  // missing (kResourceExhausted), and the database failing to read the
  // account (its own error), and ErrAccountLocked for a locked account
  // (whatever the password, and nothing derived). Whatever the name, one
  // derivation runs, except for a stored hash outside the verification
  // bounds, which fails at once with one log line.
  Awaitable<err::Result<SignedInAccount>> Authenticate(std::string_view username,
                                                       std::string_view password) const;
  // Stores a hash of password when current is the account's password now,
  // and raises the session generation in the same statement, which ends
  // every session of the account (and deletes their rows) but the kept one,
  // whose cookie the caller rewrites with the new generation; the new
  // generation. ErrInvalidCredentials when current is not the password (or
  // the account has none, or its password changed meanwhile): nothing is
  // stored. Like Authenticate, one
  // derivation checks current whatever the account, and a full hashing queue
  // (kResourceExhausted) is passed on before anything was checked or stored.
  Awaitable<err::Result<std::int32_t>> ChangePassword(
      std::int32_t id, std::string_view current, std::string_view password,
      std::optional<std::string_view> kept = std::nullopt) const;
  // Whether password is the account's, checked as ChangePassword checks its
  // current one: ok, ErrInvalidCredentials, or the hashing queue's or the
  // database's error. Changes nothing.
  Awaitable<err::Result<void>> VerifyPassword(std::int32_t id, std::string_view password) const;
  // The login gate's check, in one statement: whether the account exists
  // with that session generation and, for a cookie that names a session id
  // (cookies from before sessions had rows name none), whether that session
  // of the account is live; then its row and the parts of the page asked
  // for. When the session's last use is older than kLastUseEvery, a second
  // statement writes it. Not current for id 0 (nothing sent). A database
  // that cannot answer is an error (logged), never a "not current".
  Awaitable<err::Result<SessionAccount>> CurrentAccount(
      std::int32_t id, std::int32_t generation, std::optional<std::string_view> session = std::nullopt,
      PageReads reads = {}) const;
  // Raises the account's session generation and deletes its sessions' rows:
  // every session signed in before ends at its next request.
  Awaitable<err::Result<void>> EndSessions(std::int32_t id) const;
  // Stores the names and marks the Stripe customer as behind them.
  Awaitable<err::Result<void>> ChangeNames(std::int32_t id, std::string_view firstname,
                                           std::string_view lastname) const;
  // The accounts with a Stripe customer marked as behind their address or
  // names (a change whose update at Stripe failed or is under way).
  Awaitable<err::Result<std::vector<Account>>> StaleCustomers() const;
  // The Stripe customer now carries the address and names of sent: the mark
  // is cleared, unless they changed again meanwhile.
  Awaitable<err::Result<void>> CustomerUpdated(const Account& sent) const;
  // Deletes the row; its subscriptions go with it.
  Awaitable<err::Result<void>> Delete(std::int32_t id) const;

 private:
  // The stored hash that password was checked against, or why not.
  Awaitable<err::Result<std::string>> CheckCurrentPassword(std::int32_t id, std::string_view password) const;
};

}  // namespace store

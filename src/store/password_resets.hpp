#pragma once
// The password reset links: tokens, of which only the SHA-256 is stored, and
// when each account was last sent one. SQL only.
//
// A token is 32 bytes from the cryptographic random source in unpadded
// base64url (43 characters); the row keeps the SHA-256 of that text. A link
// is open for an hour after it is issued, until it or another link of its
// account is used, or until the account is deleted. Coroutines for an I/O
// thread, as the account store's. Write operations log their own failures,
// but for a link that is not open.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "offload/workers.hpp"
#include "pg/async_pools.hpp"
#include "store/awaitable.hpp"

namespace store {

// The token is not one the site issued, or its link expired, was used, or
// lost its account: one answer for all, as the visitor is told.
inline const err::Error ErrResetLinkClosed{err::Code::kNotFound,
                                           "password reset link unknown, expired or used"};

struct PasswordResets {
  const pg::AsyncPools* pools = nullptr;
  offload::Workers* hashing = nullptr;  // where derivations run

  // A new token for the account's link; nullopt when the account was sent a
  // link less than a minute ago (nothing stored then). Two requests at once
  // issue at most one token.
  Awaitable<err::Result<std::optional<std::string>>> Issue(std::int32_t account) const;

  // Forgets a token whose mail could not be sent, and that the account was
  // sent a link: the player may ask again at once.
  Awaitable<err::Result<void>> Withdraw(std::string_view token) const;

  // The account of an open link; ErrResetLinkClosed otherwise.
  Awaitable<err::Result<std::int32_t>> AccountOf(std::string_view token) const;

  // Hashes the password, then in one statement closes every open link of
  // the token's account, stores the hash and ends every session of the
  // account (its session generation goes up), only when this token's link was
  // still open: of two uses of one link at once, one succeeds. The account
  // id; ErrResetLinkClosed when the link was not open (nothing changed);
  // crypto::ErrHashingBusy when the hashing queue is full (nothing checked).
  Awaitable<err::Result<std::int32_t>> Reset(std::string_view token, std::string_view password) const;
};

}  // namespace store

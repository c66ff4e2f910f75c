#pragma once
// The password reset links: tokens, of which only the SHA-256 is stored, and
// when each account was last sent one. SQL only.
//
// A token is 32 bytes from the cryptographic random source in unpadded
// base64url (43 characters); the row keeps the SHA-256 of that text. A link
// is open for an hour after it is issued, until it or another link of its
// account is used, or until the account is deleted; an hour after its mail
// went out when the mail waited for the mail server. Coroutines for an I/O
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

// A link's mail as it waits in the outbox: the body sealed by the caller.
struct QueuedMail {
  std::string recipient;
  std::string subject;
  std::string sealed_body;
};

struct PasswordResets {
  const pg::AsyncPools* pools = nullptr;
  offload::Workers* hashing = nullptr;  // where derivations run

  // A new token: 32 bytes from the cryptographic random source.
  static err::Result<std::string> NewToken();

  // Stores the token's link and queues its mail (MailOutbox), in one
  // statement, unless the account was sent a link less than a minute ago or
  // the mail's address (whatever its case) was sent kMailsPerAddress links
  // within the hour, by any accounts: false then, and nothing is stored.
  // Requests at once pass no more than the limits allow.
  static constexpr int kMailsPerAddress = 3;
  Awaitable<err::Result<bool>> Issue(std::int32_t account, std::string_view token,
                                     const QueuedMail& mail) const;

  // The account of an open link; ErrResetLinkClosed otherwise.
  Awaitable<err::Result<std::int32_t>> AccountOf(std::string_view token) const;

  // Hashes the password, then in one statement closes every open link of
  // the token's account, stores the hash and ends every session of the
  // account (its session generation goes up and their rows go), only when this token's link was
  // still open: of two uses of one link at once, one succeeds. The account
  // id; ErrResetLinkClosed when the link was not open (nothing changed);
  // crypto::ErrHashingBusy when the hashing queue is full (nothing checked).
  Awaitable<err::Result<std::int32_t>> Reset(std::string_view token, std::string_view password) const;
};

}  // namespace store

#pragma once
// Mail waiting for the mail server, shared by every instance. SQL only.
//
// A row is written in the statement that stores what the mail announces
// (PasswordResets::Issue), or by Queue for a mail that only tells. A sender claims one due row at a time: the
// claim skips rows another sender holds and leases the row for as long as one attempt can take, so no two
// senders take it at once, and a sender that stops in the middle of a message leaves it to be tried again
// once the lease ends. The row is deleted once sent or given up.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "pg/async_pools.hpp"
#include "store/awaitable.hpp"

namespace store {

struct OutboxMail {
  std::int64_t id = 0;
  std::string recipient;
  std::string subject;
  std::string body;              // as stored (sealed by whoever queued it)
  std::int32_t attempts = 0;     // this one included
  std::int64_t age_seconds = 0;  // since the row was written
};

struct OutboxFigures {
  std::int64_t pending = 0;
  std::int64_t oldest_seconds = 0;  // 0 when nothing waits
};

struct MailOutbox {
  const pg::AsyncPools* pools = nullptr;

  // Queues a mail that carries no link (a security notice); the body sealed
  // by the caller.
  Awaitable<err::Result<void>> Queue(std::string_view recipient, std::string_view subject,
                                     std::string_view sealed_body) const;
  // The oldest due row, leased for lease; nullopt when none is due.
  Awaitable<err::Result<std::optional<OutboxMail>>> Claim(std::chrono::seconds lease) const;
  // The mail went out: its row is deleted, and the reset link it carries
  // is open for an hour from now, as the mail says.
  Awaitable<err::Result<void>> Sent(std::int64_t id) const;
  // The attempt failed for now: the row is due again after delay.
  Awaitable<err::Result<void>> Retry(std::int64_t id, std::chrono::seconds delay,
                                     std::string_view error) const;
  // The mail will never go out: its row is deleted and the reset link it
  // carries withdrawn, so the player may ask again at once.
  Awaitable<err::Result<void>> GiveUp(std::int64_t id) const;
  // How many rows wait, and how long the oldest has.
  Awaitable<err::Result<OutboxFigures>> Figures() const;
};

}  // namespace store

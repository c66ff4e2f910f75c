#pragma once
// Links that confirm an e-mail address: the one mailed at registration (and
// again on request) to confirm the account's address, and the one mailed to a
// new address, which makes it the account's. SQL only: tokens are made with
// NewLinkToken, and the mails' bodies are written and sealed by the caller.
//
// A link is open for 48 hours, until it is used, until a newer link of the
// same kind withdraws it, or until the account's address changes (every link
// closes then). Only the SHA-256 of a token is stored. Coroutines for an I/O
// thread, as the other stores'. Write operations log their own failures.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "pg/async_pools.hpp"
#include "store/awaitable.hpp"
#include "store/password_resets.hpp"

namespace store {

// The token is not one the site issued, or its link expired, was used,
// withdrawn, or no longer matches the account's address: one answer for all.
inline const err::Error ErrEmailLinkClosed{err::Code::kNotFound, "e-mail link unknown, expired or used"};

enum class EmailLinkKind {
  kConfirm,  // confirms the account's address as it is
  kChange,   // makes its address the account's, confirmed
};

// Requests for links of one kind an account may make in an hour; the link
// mailed at registration is not one of them.
inline constexpr int kEmailLinksPerHour = 3;
inline constexpr std::chrono::hours kEmailLinkLife{48};

// What an open link will do.
struct EmailLink {
  std::int32_t account = 0;
  EmailLinkKind kind = EmailLinkKind::kConfirm;
  std::string address;          // the address it confirms
  std::string current_address;  // the account's address now (the old one, for a change)
  std::string requested_from;   // the client that asked for a change; empty for a confirmation
};

// What a confirmation changed.
struct ConfirmedEmail {
  std::int32_t account = 0;
  EmailLinkKind kind = EmailLinkKind::kConfirm;
  std::string address;  // the account's address, now confirmed
};

// A change of address that waits for its link.
struct PendingEmail {
  std::string address;
  std::chrono::sys_seconds expires{};
};

// Whether a link was issued; when a request was refused, how long until the
// account may ask again.
struct EmailLinkIssue {
  bool issued = false;
  std::chrono::seconds retry_after{0};
};

struct EmailVerifications {
  const pg::AsyncPools* pools = nullptr;

  // Stores the token's link for address and queues its mail, in one
  // statement, withdrawing the account's earlier links of the kind. A
  // limited request is refused (nothing stored) once the account made
  // kEmailLinksPerHour of its kind within the hour; requests at once pass no
  // more than that. requested_from is kept for a change's notice.
  Awaitable<err::Result<EmailLinkIssue>> Issue(std::int32_t account, EmailLinkKind kind,
                                               std::string_view address, std::string_view token,
                                               std::string_view requested_from, bool limited,
                                               const QueuedMail& mail) const;

  // What the token's link will do while it is open; ErrEmailLinkClosed otherwise.
  Awaitable<err::Result<EmailLink>> Find(std::string_view token) const;

  // Uses the token's link, in one statement: the link is deleted, and while
  // the account's address is still link.current_address, its address becomes
  // link.address, confirmed now. A change also closes every other link of the
  // account and its password reset links (the old address can do nothing
  // more), marks the Stripe customer as behind, and queues notice (to the old
  // address) when it has a recipient. Of two uses of one link at once, one
  // succeeds; ErrEmailLinkClosed for the other, and for a link that is not open.
  Awaitable<err::Result<ConfirmedEmail>> Confirm(std::string_view token, const EmailLink& link,
                                                 const QueuedMail& notice) const;

  // The account's change waiting for its link, if any.
  Awaitable<err::Result<std::optional<PendingEmail>>> Pending(std::int32_t account) const;
  // Withdraws the account's pending change.
  Awaitable<err::Result<void>> CancelChange(std::int32_t account) const;
};

}  // namespace store

#pragma once
// The mails that tell a player about their plan's money: a failed payment, a
// payment waiting for the bank's confirmation, a trial about to end. SQL
// only; coroutines for an I/O thread, as the other stores'. Write operations
// log their own failures.
#include <cstdint>
#include <string_view>

#include "error/error.hpp"
#include "pg/async_pools.hpp"
#include "store/awaitable.hpp"
#include "store/password_resets.hpp"

namespace store {

enum class BillingMailKind { kPaymentFailed, kPaymentActionRequired, kTrialWillEnd };

// The name stored in the table ("payment_failed").
std::string_view BillingMailName(BillingMailKind kind);

struct BillingMails {
  const pg::AsyncPools* pools = nullptr;

  // Queues the mail to the account unless a mail of this kind was queued for
  // key (the invoice, or the subscription and its trial's end) already: the
  // note and the mail are one statement, so deliveries of the same event,
  // repeated or at once, queue one mail. True when this call queued it.
  Awaitable<err::Result<bool>> QueueOnce(std::int32_t account, std::string_view key, BillingMailKind kind,
                                         const QueuedMail& mail) const;
};

}  // namespace store

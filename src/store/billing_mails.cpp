/*
 * Notes a billing mail and puts it in the outbox with one statement, then tells from the count of
 * outbox rows whether this call queued it.
 */
#include "store/billing_mails.hpp"

#include <boost/asio/this_coro.hpp>

#include "store/errors.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

// For a pair already noted, DO NOTHING returns no row, so the SELECT from noted is empty and no
// mail is added. The account is not part of the conflict key.
constexpr std::string_view kQueueOnce =
    "WITH noted AS ("
    " INSERT INTO billing_mails (object_key, kind, account_id) VALUES ($1, $2, $3)"
    " ON CONFLICT (object_key, kind) DO NOTHING RETURNING account_id) "
    "INSERT INTO mail_outbox (recipient, subject, body) SELECT $4, $5, $6 FROM noted";

}  // namespace

std::string_view BillingMailName(BillingMailKind kind) {
  switch (kind) {
    case BillingMailKind::kPaymentFailed:
      return "payment_failed";
    case BillingMailKind::kPaymentActionRequired:
      return "payment_action_required";
    case BillingMailKind::kTrialWillEnd:
      return "trial_will_end";
  }
  return "";
}

Awaitable<err::Result<bool>> BillingMails::QueueOnce(std::int32_t account, std::string_view key,
                                                     BillingMailKind kind, const QueuedMail& mail) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto queued = co_await db.Exec(kQueueOnce, pg::Params(key, BillingMailName(kind), account, mail.recipient,
                                                        mail.subject, mail.sealed_body));
  if (!queued) co_return Logged(queued.error());
  // 1 when the note was new, 0 when the key already had this kind.
  co_return *queued == 1;
}

}  // namespace store

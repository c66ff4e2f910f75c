/*
 * Ties Stripe subscriptions to accounts and keeps the stored status in step with what Stripe last
 * answered. The methods that send SQL first take the pool belonging to the executor they run on,
 * then turn rows or row counts into results; failed writes pass through Logged, failed reads go
 * back as they are. Insert and SyncStatus both stamp a row with the time of the Stripe fetch, and
 * that stamp decides which of two competing answers stays.
 */
#include "store/subscriptions.hpp"

#include <boost/asio/this_coro.hpp>

#include "log/log.hpp"
#include "store/account_queries.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

// The time arrives as whole microseconds. 1e6 is a numeric literal in PostgreSQL, so the division
// keeps the fraction: 1500000 becomes 1.5 seconds.
constexpr std::string_view kInsertSubscription =
    "INSERT INTO subscriptions (account_id, stripe_subscription_id, stripe_checkout_id, status, "
    "status_checked) "
    "VALUES ($1, $2, $3, $4::subscription_status, to_timestamp($5::bigint / 1e6)) RETURNING id";
// The column order must match the Scan call in ReadRows, here and in kSelectAllSubscriptions.
constexpr std::string_view kSelectSubscriptions =
    "SELECT id, account_id, stripe_subscription_id, stripe_checkout_id, status FROM subscriptions "
    "WHERE account_id = $1";
constexpr std::string_view kSelectAllSubscriptions =
    "SELECT id, account_id, stripe_subscription_id, stripe_checkout_id, status FROM subscriptions ORDER BY "
    "id";
// A row stamped 10:00:05 is not matched by a fetch from 10:00:03, so a slow answer cannot undo a
// newer one. Equal times do match, which makes repeating the same sync count as an update.
constexpr std::string_view kSyncStatus =
    "UPDATE subscriptions SET status = $2::subscription_status, status_checked = to_timestamp($3::bigint / "
    "1e6) "
    "WHERE stripe_subscription_id = $1 AND status_checked <= to_timestamp($3::bigint / 1e6)";
constexpr std::string_view kSubscriptionRecorded =
    "SELECT EXISTS(SELECT 1 FROM subscriptions WHERE stripe_subscription_id = $1)";

std::int64_t Microseconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// One unreadable row fails the whole list, so callers never get a partial one. No rows give an
// empty list, not an error.
err::Result<std::vector<Subscription>> ReadRows(const pg::Result& res) {
  std::vector<Subscription> list;
  list.reserve(static_cast<size_t>(res.RowCount()));
  for (int row = 0; row < res.RowCount(); ++row) {
    Subscription s;
    if (auto read = res.Scan(row, s.ID, s.AccountID, s.StripeSubscriptionID, s.StripeCheckoutID, s.Status);
        !read)
      return err::Fail(read.error());
    list.push_back(std::move(s));
  }
  return list;
}

}  // namespace

Awaitable<err::Result<std::int32_t>> SubscriptionModel::Insert(std::string_view stripeid,
                                                               std::string_view stripesubscriptionid,
                                                               std::string_view stripecheckoutid,
                                                               std::string_view status) const {
  // Stamping with the present time means a later SyncStatus from a fetch that began before this
  // moment finds the row newer and leaves it.
  auto inserted = co_await Insert(stripeid, stripesubscriptionid, stripecheckoutid, status,
                                  std::chrono::system_clock::now());
  co_return inserted;
}

Awaitable<err::Result<std::int32_t>> SubscriptionModel::Insert(
    std::string_view stripeid, std::string_view stripesubscriptionid, std::string_view stripecheckoutid,
    std::string_view status, std::chrono::system_clock::time_point checked) const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  std::int32_t account_id = 0;
  // The row stores the account's own id, so the customer has to be resolved first; without a match
  // nothing is inserted.
  if (auto found = co_await db.QueryRow(kAccountByStripeID, pg::Params(stripeid), account_id); !found)
    co_return Logged(found.error());
  std::int32_t id = 0;
  if (auto inserted = co_await db.QueryRow(
          kInsertSubscription,
          pg::Params(account_id, stripesubscriptionid, stripecheckoutid, status, Microseconds(checked)), id);
      !inserted)
    co_return Logged(inserted.error());
  co_return id;
}

Awaitable<err::Result<StatusSync>> SubscriptionModel::SyncStatus(
    std::string_view stripesubscriptionid, std::string_view status,
    std::chrono::system_clock::time_point checked) const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto updated =
      co_await db.Exec(kSyncStatus, pg::Params(stripesubscriptionid, status, Microseconds(checked)));
  if (!updated) co_return Logged(updated.error());
  if (*updated > 0) co_return StatusSync::kUpdated;
  // Zero updated rows can mean a newer stamp or no row at all. This second query tells the two
  // apart.
  bool recorded = false;
  if (auto found = co_await db.QueryRow(kSubscriptionRecorded, pg::Params(stripesubscriptionid), recorded);
      !found)
    co_return Logged(found.error());
  co_return recorded ? StatusSync::kStale : StatusSync::kNotRecorded;
}

Awaitable<err::Result<std::vector<Subscription>>> SubscriptionModel::AllSubscriptions() const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto res = co_await db.Query(kSelectAllSubscriptions);
  if (!res) co_return err::Fail(res.error());
  co_return ReadRows(*res);
}

Awaitable<err::Result<std::vector<Subscription>>> SubscriptionModel::GetSubscriptionsFromAccount(
    std::int32_t accountid) const {
  if (accountid == 0) co_return err::Fail(ErrNoRecord);
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto res = co_await db.Query(kSelectSubscriptions, pg::Params(accountid));
  if (!res) co_return err::Fail(res.error());
  co_return ReadRows(*res);
}

Awaitable<err::Result<bool>> SubscriptionModel::HasActiveSubscription(std::int32_t accountid) const {
  // Id 0 has to be answered here, because GetSubscriptionsFromAccount would turn it into
  // ErrNoRecord and this method would report an error instead of false.
  if (accountid == 0) co_return false;
  auto list = co_await GetSubscriptionsFromAccount(accountid);
  if (!list) co_return err::Fail(list.error());
  // One matching row is enough: "canceled" followed by "trialing" gives true.
  for (const Subscription& s : *list)
    if (s.Status == "active" || s.Status == "trialing") co_return true;
  co_return false;
}

}  // namespace store

/*
 * Keeps the stored copy of each Stripe subscription and answers from it whether an account has a
 * plan. Status and period carry the time their fetch from Stripe started, and an update applies
 * only when its fetch is not older than the stored one, so answers arriving out of order cannot
 * put an old status back. Reads go through ReadRows, and HasActiveSubscription applies
 * CountsAsActive to the rows of one account. DB must be set before the first call that reaches the
 * database.
 */
#include "store/subscriptions.hpp"

#include <boost/asio/this_coro.hpp>

#include "log/log.hpp"
#include "store/account_queries.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

// The fetch time arrives in microseconds, and dividing by 1e6 keeps its fraction, which an integer
// divisor would cut off. The other times are whole Unix seconds; to_timestamp turns a NULL into
// NULL.
constexpr std::string_view kInsertSubscription =
    "INSERT INTO subscriptions (account_id, stripe_subscription_id, stripe_checkout_id, status, "
    "status_checked, current_period_end, cancel_at_period_end, cancel_at, trial_end) "
    "VALUES ($1, $2, $3, $4::subscription_status, to_timestamp($5::bigint / 1e6), to_timestamp($6::bigint), "
    "$7, to_timestamp($8::bigint), to_timestamp($9::bigint)) RETURNING id";
// ReadRows scans by position, so the column list here and in kSelectAllSubscriptions must keep the
// same order as its Scan call.
constexpr std::string_view kSelectSubscriptions =
    "SELECT id, account_id, stripe_subscription_id, stripe_checkout_id, status, current_period_end, "
    "cancel_at_period_end, cancel_at, trial_end, confirmation_url FROM subscriptions WHERE account_id = $1";
constexpr std::string_view kSelectAllSubscriptions =
    "SELECT id, account_id, stripe_subscription_id, stripe_checkout_id, status, current_period_end, "
    "cancel_at_period_end, cancel_at, trial_end, confirmation_url FROM subscriptions ORDER BY id";
// The status and period change together, under the same fetch time.
constexpr std::string_view kSyncStatus =
    "UPDATE subscriptions SET status = $2::subscription_status, status_checked = to_timestamp($3::bigint / "
    "1e6), current_period_end = to_timestamp($4::bigint), cancel_at_period_end = $5, "
    "cancel_at = to_timestamp($6::bigint), trial_end = to_timestamp($7::bigint) "
    "WHERE stripe_subscription_id = $1 AND status_checked <= to_timestamp($3::bigint / 1e6)";
// The insert and the status update do not name confirmation_url, so a stored page outlives later
// syncs until this statement replaces it.
constexpr std::string_view kSetConfirmationURL =
    "UPDATE subscriptions SET confirmation_url = $2 WHERE stripe_subscription_id = $1";
constexpr std::string_view kSubscriptionRecorded =
    "SELECT EXISTS(SELECT 1 FROM subscriptions WHERE stripe_subscription_id = $1)";

// Microseconds match the resolution of a PostgreSQL timestamp, so two fetches within the same
// second can still be told apart. A time 1.5 seconds after the epoch gives 1500000, which the
// statements turn back into 1.5.
std::int64_t Microseconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// Unix seconds, or NULL.
std::optional<std::int64_t> Seconds(const std::optional<std::chrono::sys_seconds>& t) {
  if (!t) return std::nullopt;
  return t->time_since_epoch().count();
}

// The result is all or nothing: one row that cannot be scanned fails the whole list. No rows gives
// an empty list, not an error.
err::Result<std::vector<Subscription>> ReadRows(const pg::Result& res) {
  std::vector<Subscription> list;
  list.reserve(static_cast<size_t>(res.RowCount()));
  for (int row = 0; row < res.RowCount(); ++row) {
    Subscription s;
    if (auto read = res.Scan(row, s.ID, s.AccountID, s.StripeSubscriptionID, s.StripeCheckoutID, s.Status,
                             s.Period.CurrentPeriodEnd, s.Period.CancelAtPeriodEnd, s.Period.CancelAt,
                             s.Period.TrialEnd, s.ConfirmationURL);
        !read)
      return err::Fail(read.error());
    list.push_back(std::move(s));
  }
  return list;
}

}  // namespace

// The end of the grace is exclusive: with a period ending 1 March 00:00 and 3 days of grace, a
// past_due plan counts until just before 4 March 00:00. With no grace it does not count even while
// its period is still running, and without a known period end there is nothing to measure from.
bool CountsAsActive(const Subscription& s, std::chrono::days grace, std::chrono::sys_seconds now) {
  if (s.Status == "active" || s.Status == "trialing") return true;
  if (s.Status != "past_due" || grace <= std::chrono::days{0} || !s.Period.CurrentPeriodEnd) return false;
  return now < *s.Period.CurrentPeriodEnd + grace;
}

Awaitable<err::Result<std::int32_t>> SubscriptionModel::Insert(std::string_view stripeid,
                                                               std::string_view stripesubscriptionid,
                                                               std::string_view stripecheckoutid,
                                                               std::string_view status) const {
  // The empty period stores NULL times and a false cancel flag. The current time is taken as the
  // fetch time, so a sync whose fetch started before this call is later treated as stale. The
  // temporary period is passed by reference and lives until this co_await finishes.
  auto inserted = co_await Insert(stripeid, stripesubscriptionid, stripecheckoutid, status,
                                  SubscriptionPeriod{}, std::chrono::system_clock::now());
  co_return inserted;
}

Awaitable<err::Result<std::int32_t>> SubscriptionModel::Insert(
    std::string_view stripeid, std::string_view stripesubscriptionid, std::string_view stripecheckoutid,
    std::string_view status, const SubscriptionPeriod& period,
    std::chrono::system_clock::time_point checked) const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  std::int32_t account_id = 0;
  // The account is looked up first because the row needs its id. An unknown customer ends the call
  // here, before anything is inserted.
  if (auto found = co_await db.QueryRow(kAccountByStripeID, pg::Params(stripeid), account_id); !found)
    co_return Logged(found.error());
  std::int32_t id = 0;
  if (auto inserted = co_await db.QueryRow(
          kInsertSubscription,
          pg::Params(account_id, stripesubscriptionid, stripecheckoutid, status, Microseconds(checked),
                     Seconds(period.CurrentPeriodEnd), period.CancelAtPeriodEnd, Seconds(period.CancelAt),
                     Seconds(period.TrialEnd)),
          id);
      !inserted)
    co_return Logged(inserted.error());
  co_return id;
}

Awaitable<err::Result<StatusSync>> SubscriptionModel::SyncStatus(
    std::string_view stripesubscriptionid, std::string_view status, const SubscriptionPeriod& period,
    std::chrono::system_clock::time_point checked) const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  // An equal fetch time also passes the condition, so repeating the same sync writes the same
  // values again and reports kUpdated.
  auto updated =
      co_await db.Exec(kSyncStatus, pg::Params(stripesubscriptionid, status, Microseconds(checked),
                                               Seconds(period.CurrentPeriodEnd), period.CancelAtPeriodEnd,
                                               Seconds(period.CancelAt), Seconds(period.TrialEnd)));
  if (!updated) co_return Logged(updated.error());
  if (*updated > 0) co_return StatusSync::kUpdated;
  // Zero updated rows can mean a newer status or a missing row, and this second query tells them
  // apart. If the row was fetched at 12:00:05 and this fetch started at 12:00:03, the row exists
  // and the answer is kStale.
  bool recorded = false;
  if (auto found = co_await db.QueryRow(kSubscriptionRecorded, pg::Params(stripesubscriptionid), recorded);
      !found)
    co_return Logged(found.error());
  co_return recorded ? StatusSync::kStale : StatusSync::kNotRecorded;
}

Awaitable<err::Result<bool>> SubscriptionModel::SetConfirmationURL(std::string_view stripesubscriptionid,
                                                                   std::string_view url) const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto updated = co_await db.Exec(kSetConfirmationURL, pg::Params(stripesubscriptionid, url));
  if (!updated) co_return Logged(updated.error());
  // PostgreSQL counts matched rows, so storing the URL the row already has still returns true.
  co_return *updated > 0;
}

Awaitable<err::Result<std::vector<Subscription>>> SubscriptionModel::AllSubscriptions() const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto res = co_await db.Query(kSelectAllSubscriptions);
  if (!res) co_return err::Fail(res.error());
  // Reads return their errors without logging them here, unlike the write operations above.
  co_return ReadRows(*res);
}

Awaitable<err::Result<std::vector<Subscription>>> SubscriptionModel::GetSubscriptionsFromAccount(
    std::int32_t accountid) const {
  // Id 0 is an error here, while a real id without subscriptions gives an empty list.
  // HasActiveSubscription therefore tests for 0 itself before calling this.
  if (accountid == 0) co_return err::Fail(ErrNoRecord);
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto res = co_await db.Query(kSelectSubscriptions, pg::Params(accountid));
  if (!res) co_return err::Fail(res.error());
  co_return ReadRows(*res);
}

Awaitable<err::Result<bool>> SubscriptionModel::HasActiveSubscription(std::int32_t accountid) const {
  // The clock is read once and rounded down to whole seconds, the unit of the stored period ends,
  // so every row is judged at the same moment.
  auto active = co_await HasActiveSubscription(
      accountid, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  co_return active;
}

Awaitable<err::Result<bool>> SubscriptionModel::HasActiveSubscription(std::int32_t accountid,
                                                                      std::chrono::sys_seconds now) const {
  if (accountid == 0) co_return false;
  auto list = co_await GetSubscriptionsFromAccount(accountid);
  if (!list) co_return err::Fail(list.error());
  // One counting row is enough, so older cancelled rows do no harm and the order of the rows does
  // not matter.
  for (const Subscription& s : *list)
    if (CountsAsActive(s, PastDueGrace, now)) co_return true;
  co_return false;
}

}  // namespace store

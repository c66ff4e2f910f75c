#include "store/subscriptions.hpp"

#include "log/log.hpp"

namespace models {
namespace {

constexpr std::string_view kAccountByStripeID = "SELECT id FROM accounts WHERE stripe_id = $1";
constexpr std::string_view kInsertSubscription =
    "INSERT INTO subscriptions (account_id, stripe_subscription_id, stripe_checkout_id, status, "
    "status_checked) "
    "VALUES ($1, $2, $3, $4::subscription_status, to_timestamp($5::bigint / 1e6)) RETURNING id";
constexpr std::string_view kSelectSubscriptions =
    "SELECT id, account_id, stripe_subscription_id, stripe_checkout_id, status FROM subscriptions "
    "WHERE account_id = $1";
constexpr std::string_view kSelectAllSubscriptions =
    "SELECT id, account_id, stripe_subscription_id, stripe_checkout_id, status FROM subscriptions ORDER BY "
    "id";
constexpr std::string_view kSyncStatus =
    "UPDATE subscriptions SET status = $2::subscription_status, status_checked = to_timestamp($3::bigint / "
    "1e6) "
    "WHERE stripe_subscription_id = $1 AND status_checked <= to_timestamp($3::bigint / 1e6)";
constexpr std::string_view kSubscriptionRecorded =
    "SELECT EXISTS(SELECT 1 FROM subscriptions WHERE stripe_subscription_id = $1)";

std::int64_t Microseconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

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

err::Result<std::int32_t> SubscriptionModel::Insert(std::string_view stripeid,
                                                    std::string_view stripesubscriptionid,
                                                    std::string_view stripecheckoutid,
                                                    std::string_view status) const {
  return Insert(stripeid, stripesubscriptionid, stripecheckoutid, status, std::chrono::system_clock::now());
}

err::Result<std::int32_t> SubscriptionModel::Insert(std::string_view stripeid,
                                                    std::string_view stripesubscriptionid,
                                                    std::string_view stripecheckoutid,
                                                    std::string_view status,
                                                    std::chrono::system_clock::time_point checked) const {
  std::int32_t account_id = 0;
  if (auto found = DB->QueryRow(kAccountByStripeID, {stripeid}, account_id); !found)
    return Logged(found.error());
  std::int32_t id = 0;
  if (auto inserted = DB->QueryRow(
          kInsertSubscription,
          {account_id, stripesubscriptionid, stripecheckoutid, status, Microseconds(checked)}, id);
      !inserted)
    return Logged(inserted.error());
  return id;
}

err::Result<StatusSync> SubscriptionModel::SyncStatus(std::string_view stripesubscriptionid,
                                                      std::string_view status,
                                                      std::chrono::system_clock::time_point checked) const {
  auto updated = DB->Exec(kSyncStatus, {stripesubscriptionid, status, Microseconds(checked)});
  if (!updated) return Logged(updated.error());
  if (*updated > 0) return StatusSync::kUpdated;
  bool recorded = false;
  if (auto found = DB->QueryRow(kSubscriptionRecorded, {stripesubscriptionid}, recorded); !found)
    return Logged(found.error());
  return recorded ? StatusSync::kStale : StatusSync::kNotRecorded;
}

err::Result<std::vector<Subscription>> SubscriptionModel::AllSubscriptions() const {
  auto res = DB->Query(kSelectAllSubscriptions);
  if (!res) return err::Fail(res.error());
  return ReadRows(*res);
}

err::Result<std::vector<Subscription>> SubscriptionModel::GetSubscriptionsFromAccount(
    std::int32_t accountid) const {
  if (accountid == 0) return err::Fail(ErrNoRecord);
  auto res = DB->Query(kSelectSubscriptions, {accountid});
  if (!res) return err::Fail(res.error());
  return ReadRows(*res);
}

bool SubscriptionModel::HasActiveSubscription(std::int32_t accountid) const {
  auto list = GetSubscriptionsFromAccount(accountid);
  if (!list) return false;
  for (const Subscription& s : *list)
    if (s.Status == "active" || s.Status == "trialing") return true;
  return false;
}

}  // namespace models

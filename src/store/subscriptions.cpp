#include "store/subscriptions.hpp"

#include "log/log.hpp"

namespace models {
namespace {

constexpr std::string_view kAccountByStripeID = "SELECT id FROM accounts WHERE stripe_id = $1";
constexpr std::string_view kInsertSubscription =
    "INSERT INTO subscriptions (account_id, stripe_subscription_id, stripe_checkout_id, status) "
    "VALUES ($1, $2, $3, $4::subscription_status) RETURNING id";
constexpr std::string_view kSelectSubscriptions =
    "SELECT id, account_id, stripe_subscription_id, stripe_checkout_id, status FROM subscriptions "
    "WHERE account_id = $1";

}  // namespace

err::Result<std::int32_t> SubscriptionModel::Insert(std::string_view stripeid,
                                                    std::string_view stripesubscriptionid,
                                                    std::string_view stripecheckoutid,
                                                    std::string_view status) const {
  std::int32_t account_id = 0;
  if (auto found = DB->QueryRow(kAccountByStripeID, {stripeid}, account_id); !found)
    return Logged(found.error());
  std::int32_t id = 0;
  if (auto inserted =
          DB->QueryRow(kInsertSubscription, {account_id, stripesubscriptionid, stripecheckoutid, status}, id);
      !inserted)
    return Logged(inserted.error());
  return id;
}

err::Result<std::vector<Subscription>> SubscriptionModel::GetSubscriptionsFromAccount(
    std::int32_t accountid) const {
  if (accountid == 0) return err::Fail(ErrNoRecord);
  auto res = DB->Query(kSelectSubscriptions, {accountid});
  if (!res) return err::Fail(res.error());
  std::vector<Subscription> list;
  list.reserve(static_cast<size_t>(res->RowCount()));
  for (int row = 0; row < res->RowCount(); ++row) {
    Subscription s;
    if (auto read = res->Scan(row, s.ID, s.AccountID, s.StripeSubscriptionID, s.StripeCheckoutID, s.Status);
        !read)
      return err::Fail(read.error());
    list.push_back(std::move(s));
  }
  return list;
}

bool SubscriptionModel::HasActiveSubscription(std::int32_t accountid) const {
  auto list = GetSubscriptionsFromAccount(accountid);
  if (!list) return false;
  for (const Subscription& s : *list)
    if (s.Status == "active" || s.Status == "trialing") return true;
  return false;
}

}  // namespace models

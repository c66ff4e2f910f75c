#include "billing/operations.hpp"

#include <string>

#include "log/log.hpp"

namespace billing {

err::Result<std::int32_t> Operations::Register(const NewAccount& account) const {
  // The store logs its own failures.
  auto id =
      users_.Insert(account.username, account.password, account.firstname, account.lastname, account.email);
  if (!id) return id;
  const std::string name = std::string(account.firstname) + " " + std::string(account.lastname);
  auto customer = stripe_.CreateCustomer(name, account.email);
  if (!customer) {
    logging::Print(customer.error().text());
    return id;
  }
  // A failure here is logged by the store; the account stays without a customer.
  (void)users_.SetStripeID(*id, customer->ID);
  return id;
}

err::Result<void> Operations::DeleteAccount(std::int32_t id) const {
  auto account = users_.GetAccount(id);
  if (!account) return models::Logged(account.error());
  if (!account->StripeID.empty()) {
    if (auto deleted = stripe_.DeleteCustomer(account->StripeID); !deleted)
      logging::Print(deleted.error().text());
  }
  // Logged by the store; the visitor is signed out either way.
  (void)users_.Delete(id);
  return err::Ok();
}

err::Result<void> Operations::handle_checkout_session_completed(
    const stripe::CheckoutSession& checkoutsession) const {
  if (!checkoutsession.Subscription || !checkoutsession.Customer) return err::Ok();
  auto subscription = stripe_.GetSubscription(*checkoutsession.Subscription);
  if (!subscription) {
    logging::Print(subscription.error().text());
    return err::Fail(subscription.error());
  }
  // Logged by the store; a repeated delivery is refused by the schema.
  (void)subscriptions_.Insert(*checkoutsession.Customer, subscription->ID, checkoutsession.ID,
                              subscription->Status);
  return err::Ok();
}

}  // namespace billing

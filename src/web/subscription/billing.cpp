// The subscription page and the billing-portal redirect.
#include "http/reply.hpp"
#include "log/log.hpp"
#include "web/pages/render.hpp"
#include "web/signin/visitor.hpp"
#include "web/subscription/subscription.hpp"

namespace web {

store::Awaitable<void> subscribe_stripe(const SubscriptionNeeds& needs, http::ResponseWriter& w,
                                        http::Request& r) {
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);
  auto account = co_await needs.users.GetAccount(id);
  if (!account) co_return FailPage(w, account.error());
  // Without a customer session the page still shows; the pricing table then
  // lacks its client secret. An account without a Stripe customer gets one now.
  std::string client_secret;
  auto customer = co_await needs.billing.CustomerFor(*account);
  if (!customer) {
    logging::Print(customer.error().text());
  } else {
    account->StripeID = *customer;
    if (auto customer_session =
            co_await needs.workers.Call([&] { return needs.stripe.CreateCustomerSession(*customer); }))
      client_secret = std::move(customer_session->ClientSecret);
    else
      logging::Print(customer_session.error().text());
  }
  auto set = LoadPage(needs.pages, "subscribe_stripe.html");
  if (!set) co_return FailPage(w, set.error());
  // The pricing table: its script, its id ("" shows no plans), the key it is
  // shown with, and the customer session's secret.
  html::Value data = PageJson({.AuthenticatedUser = id, .Account = *account});
  data["ClientSecret"] = client_secret;
  data["PricingTableID"] = needs.pricing_table.table_id;
  data["PublishableKey"] = needs.pricing_table.publishable_key;
  data["StripeJSURL"] = needs.pricing_table.script_url;
  ShowPageValue(w, *set, data);
}

store::Awaitable<void> managebilling(const SubscriptionNeeds& needs, http::ResponseWriter& w,
                                     http::Request& r) {
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);
  // An account that cannot be read asks for a portal without a customer,
  // which Stripe refuses; one without a Stripe customer gets one now.
  auto account = co_await needs.users.GetAccount(id);
  if (!account) logging::Print(account.error().text());
  err::Result<std::string> customer = std::string();
  if (account) customer = co_await needs.billing.CustomerFor(*account);
  std::string url;  // an empty URL resolves against /managebilling to "/"
  if (!customer) {
    logging::Print(customer.error().text());
  } else if (auto portal = co_await needs.workers.Call([&] {
               return needs.stripe.CreateBillingPortalSession(*customer, needs.billing_return_url);
             })) {
    url = std::move(portal->URL);
  } else {
    logging::Print(portal.error().text());
  }
  http::Redirect(w, r, url, 303);
}

}  // namespace web

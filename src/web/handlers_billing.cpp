// The subscription page and the billing-portal redirect.
#include "http/reply.hpp"
#include "log/log.hpp"
#include "web/handlers.hpp"
#include "web/pages/render.hpp"
#include "web/signin/visitor.hpp"

namespace web {

store::Awaitable<void> subscribe_stripe(const App& app, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(app, w, r);
  auto account = co_await app.users.GetAccount(id);
  if (!account) co_return FailPage(w, account.error());
  // Without a customer session the page still shows; the pricing table then
  // lacks its client secret. An account without a Stripe customer gets one now.
  std::string client_secret;
  auto customer = co_await app.billing.CustomerFor(*account);
  if (!customer) {
    logging::Print(customer.error().text());
  } else {
    account->StripeID = *customer;
    if (auto customer_session =
            co_await app.workers.Call([&] { return app.stripe.CreateCustomerSession(*customer); }))
      client_secret = std::move(customer_session->ClientSecret);
    else
      logging::Print(customer_session.error().text());
  }
  auto set = LoadPage(app.pages, "subscribe_stripe.html");
  if (!set) co_return FailPage(w, set.error());
  const TemplateData data{.AuthenticatedUser = id,
                          .Account = *account,
                          .ClientSecret = client_secret,
                          .StripeJSURL = app.pricing_table.script_url,
                          .PricingTableID = app.pricing_table.table_id,
                          .PublishableKey = app.pricing_table.publishable_key};
  ShowPage(w, *set, data);
}

store::Awaitable<void> managebilling(const App& app, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(app, w, r);
  // An account that cannot be read asks for a portal without a customer,
  // which Stripe refuses; one without a Stripe customer gets one now.
  auto account = co_await app.users.GetAccount(id);
  if (!account) logging::Print(account.error().text());
  err::Result<std::string> customer = std::string();
  if (account) customer = co_await app.billing.CustomerFor(*account);
  std::string url;  // an empty URL resolves against /managebilling to "/"
  if (!customer) {
    logging::Print(customer.error().text());
  } else if (auto portal = co_await app.workers.Call(
                 [&] { return app.stripe.CreateBillingPortalSession(*customer, app.billing_return_url); })) {
    url = std::move(portal->URL);
  } else {
    logging::Print(portal.error().text());
  }
  http::Redirect(w, r, url, 303);
}

}  // namespace web

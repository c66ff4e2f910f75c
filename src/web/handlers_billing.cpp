// The subscription page and the billing-portal redirect.
#include "http/reply.hpp"
#include "log/log.hpp"
#include "web/current_user.hpp"
#include "web/handlers.hpp"
#include "web/render.hpp"

void subscribe_stripe(const App& app, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = authenticated_user(app, w, r);
  auto account = app.users.GetAccount(id);
  if (!account) return FailPage(w, account.error());
  // Without a customer session the page still shows; the pricing table then
  // lacks its client secret. An account without a Stripe customer gets one now.
  std::string client_secret;
  auto customer = app.billing.CustomerFor(*account);
  if (!customer) {
    logging::Print(customer.error().text());
  } else {
    account->StripeID = *customer;
    if (auto customer_session = app.stripe.CreateCustomerSession(*customer))
      client_secret = std::move(customer_session->ClientSecret);
    else
      logging::Print(customer_session.error().text());
  }
  auto set = LoadPage(app.pages, "subscribe_stripe.html");
  if (!set) return FailPage(w, set.error());
  ShowPage(w, *set, {.AuthenticatedUser = id, .Account = *account, .ClientSecret = client_secret});
}

void managebilling(const App& app, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = authenticated_user(app, w, r);
  // An account that cannot be read asks for a portal without a customer,
  // which Stripe refuses; one without a Stripe customer gets one now.
  auto account = app.users.GetAccount(id);
  if (!account) logging::Print(account.error().text());
  auto customer = account ? app.billing.CustomerFor(*account) : err::Result<std::string>(std::string());
  std::string url;  // an empty URL resolves against /managebilling to "/"
  if (!customer) {
    logging::Print(customer.error().text());
  } else if (auto portal = app.stripe.CreateBillingPortalSession(*customer, app.billing_return_url)) {
    url = std::move(portal->URL);
  } else {
    logging::Print(portal.error().text());
  }
  http::Redirect(w, r, url, 303);
}

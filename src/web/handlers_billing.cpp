// The subscription page and the billing-portal redirect.
#include "handlers.hpp"
#include "http/reply.hpp"
#include "log/log.hpp"
#include "render.hpp"
#include "stripe.hpp"

void subscribe_stripe(const App& app, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = authenticated_user(app, w, r);
  auto account = app.users.GetAccount(id);
  if (!account) return FailPage(w, account.error());
  // Without a customer session the page still shows; the pricing table then
  // lacks its client secret.
  auto customer_session = stripe::CreateCustomerSession(account->StripeID);
  if (customer_session.error) logging::Print(customer_session.error.text());
  auto set = LoadPage(app.pages, "subscribe_stripe.html");
  if (!set) return FailPage(w, set.error());
  TemplateData data{
      .AuthenticatedUser = id, .Account = *account, .ClientSecret = customer_session.value.ClientSecret};
  if (err::Error e = RenderPage(w, *set, data)) FailPage(w, e);
}

void managebilling(const App& app, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = authenticated_user(app, w, r);
  auto account = app.users.GetAccount(id);
  if (!account) logging::Print(account.error().text());
  const std::string customer = account ? account->StripeID : std::string();
  auto portal = stripe::CreateBillingPortalSession(customer, app.billing_return_url);
  if (portal.error) logging::Print(portal.error.text());
  // An empty URL resolves against /managebilling to "/".
  http::Redirect(w, r, portal.value.URL, 303);
}

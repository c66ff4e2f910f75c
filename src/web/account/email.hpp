#pragma once
// The account's e-mail address and names: the page a confirmation link opens
// (/verify), sending that link again, changing the address (confirmed by the
// new one, announced to the old) or withdrawing the change, and editing the
// names. The Stripe customer follows every change.
#include "billing/operations.hpp"
#include "html/parse_cache.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "web/account/account_page.hpp"
#include "web/account/address_links.hpp"
#include "web/account/security_notices.hpp"
#include "web/limits/throttling.hpp"
#include "web/signin/visitor.hpp"
#include "web/two_factor/second_factor.hpp"

namespace web {

struct EmailNeeds {
  html::ParseCache& pages;
  const Visitors& visitors;
  store::Usermodel users;
  const Throttling& throttling;       // password checks, the hashing share, the client's address
  const SecondFactor& second_factor;  // the code a change of address asks for
  const AccountPage& account_page;    // where the forms' answers show
  const AddressLinks& address_links;
  const billing::Operations& billing;  // the Stripe customer
  const SecurityNotices& security;     // changes of the address and the names
};

// GET shows the link's button, POST (field token) confirms: mail scanners
// open links, and a GET changes nothing.
store::Awaitable<void> verify(const EmailNeeds& needs, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> verifyagain(const EmailNeeds& needs, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> changeemail(const EmailNeeds& needs, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> cancelemailchange(const EmailNeeds& needs, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> changenames(const EmailNeeds& needs, http::ResponseWriter& w, http::Request& r);

}  // namespace web

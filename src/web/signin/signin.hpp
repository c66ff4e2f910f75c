#pragma once
// Signing in and out: the front page, login, logout and registration, and
// the site's icon. Each handler is a coroutine on the I/O thread that read
// the request: it awaits the database and hands password derivations to the
// workers.
#include "billing/operations.hpp"
#include "html/parse_cache.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "store/subscriptions.hpp"
#include "web/account/address_links.hpp"
#include "web/account/security_notices.hpp"
#include "web/limits/throttling.hpp"
#include "web/password/breach_screen.hpp"
#include "web/signin/visitor.hpp"
#include "web/two_factor/second_factor.hpp"

namespace web {

struct SignInNeeds {
  html::ParseCache& pages;
  const Visitors& visitors;
  store::Usermodel users;
  store::SubscriptionModel subscriptions;  // the front page's plan
  const billing::Operations& billing;      // registration: the account and its Stripe customer
  const Throttling& throttling;
  const SecondFactor& second_factor;  // the code asked for after a right password
  const SecurityNotices& security;    // sign-ins from new browsers, bursts of failures
  const BreachScreen& breach;  // new passwords from breach lists refused; a notice for one that signs in
  const AddressLinks& address_links;  // registration: the link that confirms the address
};

// From the page cache: never suspends.
store::Awaitable<void> favicon(const SignInNeeds& needs, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> home(const SignInNeeds& needs, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> login(const SignInNeeds& needs, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> logout(const SignInNeeds& needs, http::ResponseWriter& w, http::Request& r);
// "register" is a keyword of the language, hence the trailing underscore.
store::Awaitable<void> register_(const SignInNeeds& needs, http::ResponseWriter& w, http::Request& r);

}  // namespace web

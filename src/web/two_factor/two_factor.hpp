#pragma once
// Two-factor sign-in: set-up and its first code, turning it off, new
// recovery codes, and the code asked for after a right password.
#include "html/parse_cache.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "web/account/account_page.hpp"
#include "web/account/security_notices.hpp"
#include "web/limits/throttling.hpp"
#include "web/signin/visitor.hpp"
#include "web/two_factor/second_factor.hpp"

namespace web {

struct TwoFactorNeeds {
  html::ParseCache& pages;
  const Visitors& visitors;
  store::Usermodel users;
  const Throttling& throttling;
  const SecondFactor& second_factor;
  const AccountPage& account_page;  // where the forms' refusals show
  const SecurityNotices& security;
};

store::Awaitable<void> twofactor(const TwoFactorNeeds& needs, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> twofactoroff(const TwoFactorNeeds& needs, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> twofactorcodes(const TwoFactorNeeds& needs, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> logincode(const TwoFactorNeeds& needs, http::ResponseWriter& w, http::Request& r);

}  // namespace web

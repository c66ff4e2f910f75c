#pragma once
// The account page, ending one session or all of them, downloading the
// account's data, and deleting the account.
#include "billing/operations.hpp"
#include "export/player_data.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "store/data_exports.hpp"
#include "web/account/account_page.hpp"
#include "web/account/security_notices.hpp"
#include "web/signin/visitor.hpp"

namespace web {

struct AccountNeeds {
  const Visitors& visitors;
  store::Usermodel users;
  const AccountPage& account_page;
  const billing::Operations& billing;  // deletion: the account and its Stripe customer
  const SecurityNotices& security;     // signing out everywhere, a download of the data
  player_data::Sources data;           // the download of the player's data
  store::DataExports exports;          // and how often it was taken
};

store::Awaitable<void> account(const AccountNeeds& needs, http::ResponseWriter& w, http::Request& r);
// Ends one other session of the account, named by its handle (field
// "session"); 404 when the account has no such session.
store::Awaitable<void> endsession(const AccountNeeds& needs, http::ResponseWriter& w, http::Request& r);
// Ends every session of the account, this browser's too.
store::Awaitable<void> logouteverywhere(const AccountNeeds& needs, http::ResponseWriter& w, http::Request& r);
// The player's data as a JSON attachment; 429 beyond the hour's downloads.
store::Awaitable<void> accountexport(const AccountNeeds& needs, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> deleteaccount(const AccountNeeds& needs, http::ResponseWriter& w, http::Request& r);

}  // namespace web

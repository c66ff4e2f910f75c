#pragma once
// The account page, as every handler that ends on it shows it: the account,
// its two-factor state, and what the caller adds (form errors, a notice).
#include <cstdint>

#include "html/parse_cache.hpp"
#include "http/response.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "web/pages/page_data.hpp"
#include "web/two_factor/second_factor.hpp"

namespace web {

// What showing the account page needs.
struct AccountPage {
  html::ParseCache& pages;
  store::Usermodel users;
  const SecondFactor& second_factor;
};

// Fills the account's fields of data and shows account.html with status; a
// failed read answers as the page's failure instead.
store::Awaitable<void> ShowAccountPage(const AccountPage& page, http::ResponseWriter& w, std::int32_t id,
                                       PageData data, int status = 200);

// The same for an account already read in this request.
store::Awaitable<void> ShowAccountPage(const AccountPage& page, http::ResponseWriter& w,
                                       store::Account account, PageData data, int status = 200);

}  // namespace web

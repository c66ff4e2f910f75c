#pragma once
// The account page, as every handler that ends on it shows it: the account,
// its two-factor state, its sessions, its e-mail address, its recent security
// activity, and what the caller adds (form errors, a notice).
#include <cstdint>

#include "html/parse_cache.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "store/page_reads.hpp"
#include "store/subscriptions.hpp"
#include "web/account/address_links.hpp"
#include "web/pages/page_data.hpp"
#include "web/signin/visitor.hpp"
#include "web/two_factor/second_factor.hpp"

namespace web {

// What showing the account page needs.
struct AccountPage {
  html::ParseCache& pages;
  const Visitors& visitors;
  store::Usermodel users;
  const SecondFactor& second_factor;
  const AddressLinks& address_links;       // whether the address is confirmed, a change waiting
  store::SubscriptionModel subscriptions;  // the plan's card
  bool passkeys_offered = false;           // whether passkeys can be added
};

// The parts of the page the login gate reads with the account.
store::PageReads AccountPageReads(const AccountPage& page);

// Fills the signed-in visitor's fields of data (the account, its sessions,
// two-factor state, activity, address and plan, as the login gate's one
// statement read them) and shows account.html with status; a failed read
// answers as the page's failure instead.
store::Awaitable<void> ShowAccountPage(const AccountPage& page, http::ResponseWriter& w, http::Request& r,
                                       PageData data, int status = 200);

}  // namespace web

#pragma once
// The account page's view of the e-mail address: whether it is confirmed,
// and the change waiting for its link (the new address masked). Nothing of it
// while the site sends no mail.
#include "html/template.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "web/account/address_links.hpp"

namespace web {

// {"Available", "Confirmed", "Pending"}: Pending is "" when no change waits.
store::Awaitable<err::Result<html::Value>> EmailPageJson(const AddressLinks& links,
                                                         const store::Account& account);

}  // namespace web

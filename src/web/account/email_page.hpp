#pragma once
// The account page's view of the e-mail address: whether it is confirmed,
// and the change waiting for its link (the new address masked). Nothing of it
// while the site sends no mail.
#include <optional>

#include "html/template.hpp"
#include "store/accounts.hpp"
#include "store/email_verifications.hpp"
#include "web/account/address_links.hpp"

namespace web {

// {"Available", "Confirmed", "Pending"}: Pending is "" when no change waits
// (pending, the change read with the account).
html::Value EmailPageJson(const AddressLinks& links, const store::Account& account,
                          const std::optional<store::PendingEmail>& pending);

}  // namespace web

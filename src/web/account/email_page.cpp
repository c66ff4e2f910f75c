/*
 * Builds the object the account page reads about the address; a waiting change is filled in only
 * while links can be sent.
 */
#include "web/account/email_page.hpp"

#include <string>

#include "mail/address.hpp"

namespace web {

html::Value EmailPageJson(const AddressLinks& links, const store::Account& account,
                          const std::optional<store::PendingEmail>& pending) {
  html::Value j = {{"Available", links.available()}, {"Confirmed", account.EmailConfirmed}, {"Pending", ""}};
  if (links.available() && pending) j["Pending"] = mail::MaskedAddress(pending->address);
  return j;
}

}  // namespace web

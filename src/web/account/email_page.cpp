#include "web/account/email_page.hpp"

#include <string>

#include "mail/address.hpp"

namespace web {

store::Awaitable<err::Result<html::Value>> EmailPageJson(const AddressLinks& links,
                                                         const store::Account& account) {
  html::Value j = {{"Available", links.available()}, {"Confirmed", account.EmailConfirmed}, {"Pending", ""}};
  if (!links.available()) co_return j;
  auto pending = co_await links.links.Pending(account.ID);
  if (!pending) co_return err::Fail(pending.error());
  if (*pending) j["Pending"] = mail::MaskedAddress((*pending)->address);
  co_return j;
}

}  // namespace web

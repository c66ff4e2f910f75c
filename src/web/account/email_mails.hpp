#pragma once
// The mails about an account's e-mail address: the link that confirms it,
// the link that confirms a new one, and the notice to the old address once
// the change is made. The user name stands quoted on a line of its own, as
// in every mail of the site.
#include <chrono>
#include <string_view>

#include "mail/message.hpp"
#include "outbox/mail_settings.hpp"
#include "store/accounts.hpp"

namespace web {

// To the account's address, with the link <SITE_URL>/verify?token=<token>.
mail::Message ConfirmAddressMail(const outbox::MailSettings& settings, const store::Account& account,
                                 std::string_view token);

// To new_address, with the link that makes it the account's address.
mail::Message ConfirmChangeMail(const outbox::MailSettings& settings, const store::Account& account,
                                std::string_view new_address, std::string_view token);

// What the old address is told once the change is made: the new address
// masked, when, from which client address it was asked, and where to go if
// it was not the player.
struct AddressChange {
  std::string_view username;
  std::string_view old_address;
  std::string_view new_address;
  std::chrono::system_clock::time_point when;
  std::string_view client;
};
mail::Message AddressChangedMail(const outbox::MailSettings& settings, const AddressChange& change);

}  // namespace web

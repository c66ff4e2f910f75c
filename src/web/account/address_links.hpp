#pragma once
// Mailing the links that confirm an e-mail address: the one to the account's
// address (at registration, and again on request) and the one to a new
// address. Each link is stored with its mail, sealed, in one statement
// (store::EmailVerifications), and the delivery sends it. With no mail server
// set there is no delivery, and the site sends no such links.
#include <optional>
#include <string_view>

#include "outbox/mail_delivery.hpp"
#include "outbox/mail_seal.hpp"
#include "outbox/mail_settings.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "store/email_verifications.hpp"

namespace web {

struct AddressLinks {
  store::EmailVerifications links;
  const std::optional<outbox::MailSettings>& mail_settings;
  const outbox::MailSeal& mail_seal;
  outbox::MailDelivery* mail_delivery =
      nullptr;  // null while SMTP_URL is unset; Wake is safe from any thread

  bool available() const { return mail_delivery != nullptr; }
};

// Mails a link of the kind to address for the account; kChange links make
// it the account's address, and client (the requester's address) goes into
// the notice that follows. A limited request counts toward the account's
// requests of the hour. Failures are logged.
store::Awaitable<err::Result<store::EmailLinkIssue>> SendAddressLink(const AddressLinks& links,
                                                                     const store::Account& account,
                                                                     store::EmailLinkKind kind,
                                                                     std::string_view address,
                                                                     std::string_view client, bool limited);

// The link mailed at registration, outside the limits; nothing while the
// site sends no mail or the address is not one mail can go to. Failures are
// logged: the registration stands either way.
store::Awaitable<void> MailRegistrationLink(const AddressLinks& links, std::int32_t id,
                                            std::string_view username, std::string_view email);

}  // namespace web

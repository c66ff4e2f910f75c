/*
 * Builds the plain-text mails as values and sends nothing itself: the caller seals, queues or
 * delivers what it gets back. The two confirmation mails carry a link made by VerifyLink from the
 * site's URL and a token, while the notice of a finished change carries no token. Each text puts
 * the user name through text::QuotedLine with no line break of its own on either side, so the
 * layout relies on that call to supply them.
 */
#include "web/account/email_mails.hpp"

#include <string>

#include "mail/address.hpp"
#include "text/escape.hpp"

namespace web {
namespace {

// The two parts are joined as they are: site_url must not end in a slash, and the token must
// already be fit for a query string, as nothing is escaped here.
std::string VerifyLink(const outbox::MailSettings& settings, std::string_view token) {
  return settings.site_url + "/verify?token=" + std::string(token);
}

}  // namespace

// The 48 hours are fixed text, here and in ConfirmChangeMail, so a change to how long links last
// has to be made in both.
mail::Message ConfirmAddressMail(const outbox::MailSettings& settings, const store::Account& account,
                                 std::string_view token) {
  return {
      .from = settings.from,
      .to = account.Email,
      .subject = "Confirm your e-mail address",
      .body =
          "Hello,\n\n"
          "please confirm that this is the e-mail address of this account at\n" +
          settings.site_url + ":" + text::QuotedLine(account.Username) +
          "To confirm it, open this link within the next 48 hours and press the\n"
          "button on the page:\n\n" +
          VerifyLink(settings, token) +
          "\n\n"
          "The link works once. If you did not make this account, ignore this mail.\n",
  };
}

// Goes to new_address and not to account.Email, so that opening the link shows that mail reaches
// the new address; account supplies only the user name.
mail::Message ConfirmChangeMail(const outbox::MailSettings& settings, const store::Account& account,
                                std::string_view new_address, std::string_view token) {
  return {
      .from = settings.from,
      .to = std::string(new_address),
      .subject = "Confirm your new e-mail address",
      .body =
          "Hello,\n\n"
          "someone, hopefully you, asked to make this the e-mail address of this\n"
          "account at " +
          settings.site_url + ":" + text::QuotedLine(account.Username) +
          "To make the change, open this link within the next 48 hours and press\n"
          "the button on the page:\n\n" +
          VerifyLink(settings, token) +
          "\n\n"
          "The link works once. Until then the account keeps its old address. If you\n"
          "did not ask for this, ignore this mail: nothing changes.\n",
  };
}

mail::Message AddressChangedMail(const outbox::MailSettings& settings, const AddressChange& change) {
  return {
      .from = settings.from,
      .to = std::string(change.old_address),
      .subject = "Your e-mail address was changed",
      .body =
          "Hello,\n\n"
          "the e-mail address of this account at " +
          settings.site_url + ":" + text::QuotedLine(change.username) + "was changed to " +
          mail::MaskedAddress(change.new_address) + " on " + mail::FormatDate(change.when) +
          ",\n"
          "as asked from the address " +
          std::string(change.client) +
          ". This address will get no more mail\n"
          "for the account.\n\n"
          "If this was not you, someone else may know your password. Sign in at\n" +
          settings.site_url + "/account to change the address back, or ask for a new\n" + "password at " +
          settings.site_url + "/forgot.\n",
  };
}

}  // namespace web

/*
 * Builds the reset mail as plain text from the settings, the account and the token; it sends and
 * stores nothing.
 */
#include "web/password/reset_mail.hpp"

#include <string>

#include "text/escape.hpp"

namespace web {

mail::Message ResetMail(const outbox::MailSettings& settings, const store::Account& account,
                        std::string_view token) {
  // Both parts are joined as they stand: site_url must not end in "/", and the token must already
  // be fit for a query string.
  const std::string link = settings.site_url + "/reset?token=" + std::string(token);
  return {
      .from = settings.from,
      .to = account.Email,
      .subject = "Reset your password",
      .body =
          "Hello,\n\n"
          "someone, hopefully you, asked to reset the password of this account at\n" +
          settings.site_url + ":" + text::QuotedLine(account.Username) +
          "To choose a new password, open this link within the next hour:\n\n" + link +
          "\n\n"
          "The link works once. If you did not ask for it, ignore this mail: your\n"
          "password stays as it is.\n",
  };
}

}  // namespace web

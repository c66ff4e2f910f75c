/*
 * Composes a reset mail that greets the account by its username and names the site, with the link
 * on a line of its own.
 */
#include "web/reset_mail.hpp"

#include <string>

namespace web {

mail::Message ResetMail(const MailSettings& settings, const store::Account& account, std::string_view token) {
  // The "/" is added here, so a site_url ending in one would give "//reset". The token is copied
  // into a string because it is joined with "+".
  const std::string link = settings.site_url + "/reset?token=" + std::string(token);
  return {
      .from = settings.from,
      .to = account.Email,
      .subject = "Reset your password",
      .body = "Hello " + account.Username +
              ",\n\n"
              "someone, hopefully you, asked to reset the password of your account at\n" +
              settings.site_url +
              ".\n\n"
              "To choose a new password, open this link within the next hour:\n\n" +
              link +
              "\n\n"
              "The link works once. If you did not ask for it, ignore this mail: your\n"
              "password stays as it is.\n",
  };
}

}  // namespace web

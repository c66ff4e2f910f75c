#include "web/password/reset_mail.hpp"

#include <string>

#include "text/escape.hpp"

namespace web {

mail::Message ResetMail(const outbox::MailSettings& settings, const store::Account& account,
                        std::string_view token) {
  const std::string link = settings.site_url + "/reset?token=" + std::string(token);
  // The user name is the visitor's choice: quoted, on a line of its own,
  // where no line break or control character of it can pass for the mail's own text.
  return {
      .from = settings.from,
      .to = account.Email,
      .subject = "Reset your password",
      .body =
          "Hello,\n\n"
          "someone, hopefully you, asked to reset the password of this account at\n" +
          settings.site_url + ":\n\n    " + text::QuotedPlain(account.Username) +
          "\n\n"
          "To choose a new password, open this link within the next hour:\n\n" +
          link +
          "\n\n"
          "The link works once. If you did not ask for it, ignore this mail: your\n"
          "password stays as it is.\n",
  };
}

}  // namespace web

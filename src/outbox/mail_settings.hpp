#pragma once
// The settings of the mail the site sends (password reset links), made at
// start-up from the environment's (web/settings.hpp).
#include <optional>
#include <string>

#include "error/error.hpp"
#include "mail/address.hpp"
#include "mail/sender.hpp"

namespace outbox {

struct MailSettings {
  mail::SenderOptions server;  // SMTP_URL; SMTP_TIMEOUT seconds, 1 to 3600 (default 10)
  mail::Mailbox from;          // MAIL_FROM
  std::string site_url;        // SITE_URL without a trailing slash: the links' base
};

}  // namespace outbox

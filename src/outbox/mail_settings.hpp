#pragma once
// The settings of the mail the site sends (password reset links), read from
// the environment at start-up.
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

// nullopt while SMTP_URL is unset: the site sends no mail. With SMTP_URL set,
// MAIL_FROM must be a mailbox and SITE_URL an http:// or https:// URL;
// kInvalidArgument naming the setting otherwise.
err::Result<std::optional<MailSettings>> MailSettingsFromEnvironment();

}  // namespace outbox

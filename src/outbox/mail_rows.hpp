#pragma once
// The mail's rows of a program's settings table (SMTP_URL, SMTP_TIMEOUT,
// MAIL_FROM, SITE_URL), so the server and the operator's tools read them
// alike, and the settings they make once every row is read.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "flags/settings_table.hpp"
#include "mail/address.hpp"
#include "outbox/mail_settings.hpp"

namespace outbox {

// What the rows read, before they are made whole.
struct MailParts {
  std::string smtp_url;
  std::chrono::seconds smtp_timeout{10};
  std::optional<mail::Mailbox> from;
  std::string site_url;  // without a trailing slash
};

err::Result<std::chrono::seconds> ParseSmtpTimeout(std::string_view text);
// Empty: none.
err::Result<std::optional<mail::Mailbox>> ParseMailFrom(std::string_view text);
// The trailing slashes dropped; empty stays empty.
err::Result<std::string> ParseSiteUrl(std::string_view text);

// With SMTP_URL set, mail is sent: it needs a sender and the base of its
// links. nullopt without SMTP_URL (no mail).
err::Result<std::optional<MailSettings>> MakeMailSettings(const MailParts& parts);

// field: the settings' MailParts, as field(target).
template <class Target, class Field>
flags::SettingsTable<Target> MailRows(Field field) {
  return {
      {"SMTP_URL", "",
       "the mail server, smtp://host:port or smtps://user:password@host:port (empty: no mail)",
       [field](std::string_view text, Target& into) -> err::Result<void> {
         field(into).smtp_url = std::string(text);
         return err::Ok();
       }},
      {"SMTP_TIMEOUT", "10", "seconds one message may take with the mail server, 1 to 3600",
       [field](std::string_view text, Target& into) -> err::Result<void> {
         auto seconds = ParseSmtpTimeout(text);
         if (!seconds) return err::Fail(seconds.error());
         field(into).smtp_timeout = *seconds;
         return err::Ok();
       }},
      {"MAIL_FROM", "", "the sender of the site's mail, noreply@example.com or Name <noreply@example.com>",
       [field](std::string_view text, Target& into) -> err::Result<void> {
         auto from = ParseMailFrom(text);
         if (!from) return err::Fail(from.error());
         field(into).from = *std::move(from);
         return err::Ok();
       }},
      {"SITE_URL", "", "the site's public address, https://game.example.com: the base of the links in mail",
       [field](std::string_view text, Target& into) -> err::Result<void> {
         auto url = ParseSiteUrl(text);
         if (!url) return err::Fail(url.error());
         field(into).site_url = *std::move(url);
         return err::Ok();
       }},
  };
}

}  // namespace outbox

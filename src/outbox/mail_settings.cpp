#include "outbox/mail_settings.hpp"

#include <chrono>

#include "flags/environment.hpp"
#include "text/number.hpp"

namespace outbox {

namespace {

std::unexpected<err::Error> Invalid(const std::string& text) {
  return err::Fail(err::Code::kInvalidArgument, text);
}

}  // namespace

err::Result<std::optional<MailSettings>> MailSettingsFromEnvironment() {
  MailSettings settings;
  settings.server.url = flags::Env("SMTP_URL");
  if (settings.server.url.empty()) return std::optional<MailSettings>();
  if (const auto seconds = text::ParseInt64(flags::Env("SMTP_TIMEOUT"));
      seconds && *seconds > 0 && *seconds <= 3600)
    settings.server.total_timeout = std::chrono::seconds(*seconds);
  // Connecting is part of the conversation and never waits longer than it.
  settings.server.connect_timeout = std::min(settings.server.connect_timeout, settings.server.total_timeout);

  auto from = mail::ParseMailbox(flags::Env("MAIL_FROM"));
  if (!from)
    return Invalid("MAIL_FROM must be an address (noreply@example.com) or Name <noreply@example.com>");
  settings.from = std::move(*from);

  settings.site_url = flags::Env("SITE_URL");
  while (settings.site_url.ends_with('/')) settings.site_url.pop_back();
  const bool scheme = settings.site_url.starts_with("http://") || settings.site_url.starts_with("https://");
  if (!scheme || settings.site_url.find_first_of(" \t\r\n?#") != std::string::npos ||
      settings.site_url.size() <= settings.site_url.find("://") + 3)
    return Invalid("SITE_URL must be the site's public address, e.g. https://game.example.com");
  return std::optional<MailSettings>(std::move(settings));
}

}  // namespace outbox

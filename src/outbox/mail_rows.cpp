#include "outbox/mail_rows.hpp"

#include <algorithm>

namespace outbox {
namespace {

std::unexpected<err::Error> Invalid(std::string what) {
  return err::Fail(err::Code::kInvalidArgument, std::move(what));
}

bool IsHttpUrl(std::string_view url) {
  const size_t host = url.starts_with("https://") ? 8 : url.starts_with("http://") ? 7 : 0;
  return host != 0 && url.size() > host;
}

}  // namespace

err::Result<std::chrono::seconds> ParseSmtpTimeout(std::string_view text) {
  auto seconds = flags::WholeNumber(text, 1, 3600);
  if (!seconds) return err::Fail(seconds.error());
  return std::chrono::seconds(*seconds);
}

err::Result<std::optional<mail::Mailbox>> ParseMailFrom(std::string_view text) {
  if (text.empty()) return std::optional<mail::Mailbox>();
  auto from = mail::ParseMailbox(text);
  if (!from) return Invalid("must be an address (noreply@example.com) or Name <noreply@example.com>");
  return std::optional<mail::Mailbox>(std::move(*from));
}

err::Result<std::string> ParseSiteUrl(std::string_view text) {
  std::string url(text);
  while (url.ends_with('/')) url.pop_back();
  if (!url.empty() && (!IsHttpUrl(url) || url.find_first_of(" \t\r\n?#") != std::string::npos))
    return Invalid("must be the site's public address, e.g. https://game.example.com");
  return url;
}

err::Result<std::optional<MailSettings>> MakeMailSettings(const MailParts& parts) {
  if (parts.smtp_url.empty()) return std::optional<MailSettings>();
  if (!parts.from) return Invalid("MAIL_FROM: must be set with SMTP_URL");
  if (parts.site_url.empty()) return Invalid("SITE_URL: must be set with SMTP_URL");
  MailSettings mail{.from = *parts.from, .site_url = parts.site_url};
  mail.server.url = parts.smtp_url;
  mail.server.total_timeout = parts.smtp_timeout;
  // Connecting is part of the conversation and never waits longer than it.
  mail.server.connect_timeout = std::min(mail.server.connect_timeout, mail.server.total_timeout);
  return std::optional<MailSettings>(std::move(mail));
}

}  // namespace outbox

#pragma once
// Passwords: changing one on the account page, and resetting a forgotten
// one through a link sent by mail.
#include <optional>

#include "html/parse_cache.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "outbox/mail_delivery.hpp"
#include "outbox/mail_seal.hpp"
#include "outbox/mail_settings.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "store/password_resets.hpp"
#include "web/account/account_page.hpp"
#include "web/account/security_notices.hpp"
#include "web/limits/throttling.hpp"
#include "web/password/breach_screen.hpp"
#include "web/signin/visitor.hpp"

namespace web {

struct PasswordNeeds {
  html::ParseCache& pages;
  const Visitors& visitors;
  store::Usermodel users;
  const Throttling& throttling;
  const AccountPage& account_page;  // where a change's answer shows
  store::PasswordResets resets;
  // Reset links are queued with their mail (sealed), which the delivery
  // sends; the delivery is null while SMTP_URL is unset, and the site then
  // sends no reset links.
  const std::optional<outbox::MailSettings>& mail_settings;
  const outbox::MailSeal& mail_seal;
  outbox::MailDelivery* mail_delivery = nullptr;  // Wake is safe from any thread
  const SecurityNotices& security;
  const BreachScreen& breach;  // new passwords from breach lists refused
};

// Sends a reset link by mail; the same answer whatever the name.
store::Awaitable<void> forgot(const PasswordNeeds& needs, http::ResponseWriter& w, http::Request& r);
// The page a reset link opens: a new password for an open link.
store::Awaitable<void> reset(const PasswordNeeds& needs, http::ResponseWriter& w, http::Request& r);
// The account page's form: a new password for the current one.
store::Awaitable<void> changepassword(const PasswordNeeds& needs, http::ResponseWriter& w, http::Request& r);

}  // namespace web

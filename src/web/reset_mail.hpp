#pragma once
// The mail that carries a password reset link.
#include <string_view>

#include "mail/message.hpp"
#include "store/accounts.hpp"
#include "web/mail_settings.hpp"

// To the account's e-mail address, with the link <SITE_URL>/reset?token=<token>.
mail::Message ResetMail(const MailSettings& settings, const models::Account& account, std::string_view token);

#pragma once
// The mail that carries a password reset link.
#include <string_view>

#include "mail/message.hpp"
#include "outbox/mail_settings.hpp"
#include "store/accounts.hpp"

namespace web {

// To the account's e-mail address, with the link <SITE_URL>/reset?token=<token>.
mail::Message ResetMail(const outbox::MailSettings& settings, const store::Account& account,
                        std::string_view token);

}  // namespace web

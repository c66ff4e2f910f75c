/*
 * Folds two separate checks into one outcome that a form can switch on. The password check runs to
 * its end first, and any result but right returns at once, so the code check takes no attempt.
 * Where either check refuses, its wait is passed through unchanged.
 */
#include "web/two_factor/password_and_code.hpp"

#include "web/limits/password_check.hpp"

namespace web {

store::Awaitable<PasswordAndCodeChecked> CheckPasswordAndCode(const PasswordAndCodeNeeds& needs,
                                                              http::ResponseWriter& w, http::Request& r,
                                                              std::int32_t id,
                                                              std::string_view password_field,
                                                              std::optional<std::string_view> code) {
  using Outcome = PasswordAndCodeChecked::Outcome;
  const PasswordChecked password =
      co_await CheckCurrentPassword(needs.throttling, needs.users, w, r, id, password_field);
  switch (password.outcome) {
    case PasswordChecked::Outcome::kRight:
      break;
    case PasswordChecked::Outcome::kWrong:
      co_return PasswordAndCodeChecked{Outcome::kWrongPassword};
    case PasswordChecked::Outcome::kRefused:
      co_return PasswordAndCodeChecked{Outcome::kPasswordRefused, password.wait};
    case PasswordChecked::Outcome::kAnswered:
      co_return PasswordAndCodeChecked{Outcome::kAnswered};
  }
  // Only nullopt skips the code. An empty string still goes on, takes one of the account's
  // attempts and comes back as kWrongCode.
  if (!code) co_return PasswordAndCodeChecked{Outcome::kRight};
  const CodeChecked checked = co_await CheckAccountCode(needs.second_factor, w, id, *code);
  switch (checked.outcome) {
    case CodeChecked::Outcome::kRight:
      // The code is already used up here, so the event is noted before the caller hears kRight and
      // makes its change.
      if (checked.recovery)
        co_await NoteSecurityEvent(needs.security, r, id, store::SecurityEventKind::kRecoveryCodeUsed);
      co_return PasswordAndCodeChecked{Outcome::kRight};
    case CodeChecked::Outcome::kWrong:
      co_return PasswordAndCodeChecked{Outcome::kWrongCode};
    case CodeChecked::Outcome::kRefused:
      co_return PasswordAndCodeChecked{Outcome::kCodeRefused, checked.wait};
    case CodeChecked::Outcome::kAnswered:
      break;
  }
  // Reached when the code check has already written its 503; the caller must not write a second
  // answer.
  co_return PasswordAndCodeChecked{Outcome::kAnswered};
}

}  // namespace web

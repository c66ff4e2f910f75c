#include "web/passkeys/account_checks.hpp"

#include <string>

#include "http/form.hpp"
#include "web/limits/password_check.hpp"
#include "web/pages/validation.hpp"
#include "web/passkeys/json_answer.hpp"

namespace web {

store::Awaitable<bool> CurrentPasswordRight(const PasskeyNeeds& needs, http::ResponseWriter& w,
                                            http::Request& r, std::int32_t id) {
  const PasswordChecked password =
      co_await CheckCurrentPassword(needs.throttling, needs.users, w, r, id, "current_password");
  switch (password.outcome) {
    case PasswordChecked::Outcome::kRight:
      co_return true;
    case PasswordChecked::Outcome::kWrong:
      AnswerJsonError(w, 403, "The current password is incorrect");
      co_return false;
    case PasswordChecked::Outcome::kRefused:
      AnswerJsonError(w, 429, TooManyAttempts(password.wait));
      co_return false;
    case PasswordChecked::Outcome::kAnswered:
      co_return false;
  }
  co_return false;
}

store::Awaitable<bool> PasswordAndCodeRight(const PasskeyNeeds& needs, http::ResponseWriter& w,
                                            http::Request& r, std::int32_t id) {
  auto code_needed = co_await NeedsSecondFactor(needs.second_factor, id);
  if (!code_needed) {
    AnswerSecondFactorUnavailable(w, id, code_needed.error());
    co_return false;
  }
  const std::string code = http::FormValue(r, "code");
  if (*code_needed && IsBlank(code)) {
    AnswerJsonError(w, 400, "Enter the code from your app, or a recovery code.");
    co_return false;
  }
  // Awaited into a local: g++ 12 miscompiles a co_await inside a condition.
  const bool password_right = co_await CurrentPasswordRight(needs, w, r, id);
  if (!password_right) co_return false;
  if (!*code_needed) co_return true;
  const CodeChecked checked = co_await CheckAccountCode(needs.second_factor, w, id, code);
  switch (checked.outcome) {
    case CodeChecked::Outcome::kRight:
      if (checked.recovery)
        co_await NoteSecurityEvent(needs.security, r, id, store::SecurityEventKind::kRecoveryCodeUsed);
      co_return true;
    case CodeChecked::Outcome::kWrong:
      AnswerJsonError(w, 403, kWrongCode);
      co_return false;
    case CodeChecked::Outcome::kRefused:
      AnswerJsonError(w, 429, TooManyAttempts(checked.wait));
      co_return false;
    case CodeChecked::Outcome::kAnswered:
      co_return false;
  }
  co_return false;
}

}  // namespace web

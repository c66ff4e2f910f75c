/*
 * Confirms the account's current password, and its second-factor code where one is needed, before
 * a passkey route goes on. Both entry points pick the parts they need out of PasskeyNeeds with
 * Checks, let CheckPasswordAndCode decide, and have Passed turn the outcome into true or a JSON
 * refusal. A caller that gets false must stop without writing, since the response is already
 * written.
 */
#include "web/passkeys/account_checks.hpp"

#include <string>

#include "http/form.hpp"
#include "web/pages/validation.hpp"
#include "web/passkeys/json_answer.hpp"
#include "web/two_factor/password_and_code.hpp"

namespace web {

namespace {

// Answers a refused check in JSON; true when it was right.
bool Passed(http::ResponseWriter& w, const PasswordAndCodeChecked& checked) {
  using Outcome = PasswordAndCodeChecked::Outcome;
  switch (checked.outcome) {
    case Outcome::kRight:
      return true;
    case Outcome::kWrongPassword:
      AnswerJsonError(w, 403, "The current password is incorrect");
      break;
    case Outcome::kWrongCode:
      AnswerJsonError(w, 403, kWrongCode);
      break;
    // Both throttled outcomes give the same 429, with the wait the check reported in its message.
    case Outcome::kPasswordRefused:
    case Outcome::kCodeRefused:
      AnswerJsonError(w, 429, TooManyAttempts(checked.wait));
      break;
    // The visitor has had an answer already, so a second one must not be written here.
    case Outcome::kAnswered:
      break;
  }
  return false;
}

PasswordAndCodeNeeds Checks(const PasskeyNeeds& needs) {
  return {needs.throttling, needs.users, needs.second_factor, needs.security};
}

}  // namespace

store::Awaitable<bool> CurrentPasswordRight(const PasskeyNeeds& needs, http::ResponseWriter& w,
                                            http::Request& r, std::int32_t id) {
  const PasswordAndCodeNeeds checks = Checks(needs);
  // nullopt asks for the password alone, even when the account has two-factor sign-in on.
  const PasswordAndCodeChecked checked =
      co_await CheckPasswordAndCode(checks, w, r, id, "current_password", std::nullopt);
  co_return Passed(w, checked);
}

store::Awaitable<bool> PasswordAndCodeRight(const PasskeyNeeds& needs, http::ResponseWriter& w,
                                            http::Request& r, std::int32_t id) {
  auto code_needed = co_await NeedsSecondFactor(needs.second_factor, id);
  if (!code_needed) {
    AnswerSecondFactorUnavailable(w, id, code_needed.error());
    co_return false;
  }
  const std::string code = http::FormValue(r, "code");
  // A forgotten code is refused before CheckPasswordAndCode runs.
  if (*code_needed && IsBlank(code)) {
    AnswerJsonError(w, 400, "Enter the code from your app, or a recovery code.");
    co_return false;
  }
  // This only views code, so that string must live until the check below has finished.
  const std::optional<std::string_view> asked =
      *code_needed ? std::optional<std::string_view>(code) : std::nullopt;
  const PasswordAndCodeNeeds checks = Checks(needs);
  const PasswordAndCodeChecked checked =
      co_await CheckPasswordAndCode(checks, w, r, id, "current_password", asked);
  co_return Passed(w, checked);
}

}  // namespace web

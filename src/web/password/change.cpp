// The account page's form that changes the password.
#include <string>
#include <string_view>
#include <utility>

#include "http/form.hpp"
#include "http/reply.hpp"
#include "log/log.hpp"
#include "web/limits/form_limits.hpp"
#include "web/limits/hashing_share.hpp"
#include "web/pages/hashing_busy.hpp"
#include "web/pages/notice.hpp"
#include "web/pages/render.hpp"
#include "web/pages/validation.hpp"
#include "web/password/password.hpp"

namespace web {

namespace {

constexpr std::string_view kPasswordChanged = "Your password was changed.";

}  // namespace

// Each step runs only while errors is empty, so the first refusal skips the rest and falls through
// to the account page at the end. Success, a busy hasher and a hashing share not granted return
// before that.
store::Awaitable<void> changepassword(const PasswordNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);
  if (r.method != "POST") co_return http::Redirect(w, r, "/account", 303);
  const std::string current = http::FormValue(r, "current_password");
  const std::string password = http::FormValue(r, "password");
  FieldErrors errors = ValidatePassword(password);
  if (IsBlank(current)) errors["current_password"] = "This field cannot be blank";
  int status = 200;
  if (errors.empty()) {
    // Refused checks are answered before any derivation.
    auto refused = co_await PasswordCheckRefused(needs.throttling, w, id);
    // The outer result says whether the limit could be looked up, the inner one holds the wait. A
    // failed lookup stops the change as well, but leaves the status at 200.
    if (!refused) {
      errors["generic"] = "Your password could not be changed. Please try again later.";
    } else if (*refused) {
      errors["current_password"] = TooManyAttempts(**refused);
      status = 429;
    }
  }
  // Before the current password is derived: a listed new one is refused anyway.
  if (errors.empty()) {
    // A refusal has put its message in errors, which also keeps the block below from running.
    if (const auto refused = co_await RefuseBreached(needs.breach, w, password, errors)) status = *refused;
  }
  if (errors.empty()) {
    // A named local, so the share is held until the block ends, past the derivation in
    // ChangePassword.
    const auto share = TakeHashingShare(needs.throttling, w, ClientOf(needs.throttling, r));
    if (!share) co_return;
    auto changed =
        co_await needs.users.ChangePassword(id, current, password, CookieSessionID(needs.visitors, r));
    // Only a right or a wrong current password counts as a check. A busy hasher or a store failure
    // says nothing about the password and is left out.
    if (changed || changed.error() == store::ErrInvalidCredentials)
      co_await CountPasswordCheck(needs.throttling, id, changed.has_value());
    if (changed) {
      // Every other session of the account has ended; this one goes on
      // under the new generation.
      KeepSignedIn(needs.visitors, w, r, {.ID = id, .Generation = *changed});
      co_await NoteSecurityEvent(needs.security, r, id, store::SecurityEventKind::kPasswordChanged);
      SetNotice(needs.visitors.cookies, w, r, kPasswordChanged);
      // With 303 the browser fetches the account page by GET, so a reload does not send the
      // passwords again.
      co_return http::Redirect(w, r, "/account", 303);
    }
    if (HashingBusy(changed.error())) {
      logging::Print(changed.error().text());
      co_return AnswerHashingBusy(w);
    }
    // Other failures are logged by the store.
    if (changed.error() == store::ErrInvalidCredentials)
      errors["current_password"] = "The current password is incorrect";
    else
      errors["generic"] = "Your password could not be changed. Please try again later.";
  }
  // At least one error is set by now. The status is 200 for invalid fields, a listed or wrong
  // password and store failures, 429 for too many attempts, 503 while the breach check cannot be
  // made and is required.
  PageData data;
  data.FormErrors = std::move(errors);
  co_await ShowAccountPage(needs.account_page, w, r, std::move(data), status);
}

}  // namespace web

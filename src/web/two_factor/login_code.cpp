// The code asked for after a right password (/logincode).
#include <string>

#include "http/form.hpp"
#include "http/reply.hpp"
#include "web/pages/account_locked.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/render.hpp"
#include "web/signin/complete_sign_in.hpp"
#include "web/signin/login_limits.hpp"
#include "web/two_factor/second_factor.hpp"
#include "web/two_factor/two_factor.hpp"

namespace web {

store::Awaitable<void> logincode(const TwoFactorNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  const auto pending = PendingSignIn(needs.second_factor, r);
  if (!pending) co_return http::Redirect(w, r, "/login", 303);
  const std::int32_t id = pending->account.ID;
  // Another instance, started without the key, never signs in by the password alone.
  if (!needs.second_factor.keys) co_return AnswerSecondFactorUnavailable(w, id, ErrTwoFactorKeyMissing);
  auto set = LoadPage(needs.pages, "logincode.html");
  if (!set) co_return FailPage(w, set.error());
  if (r.method == "GET" || r.method == "HEAD") co_return ShowPage(w, *set, {});
  if (r.method != "POST") co_return http::Redirect(w, r, "/logincode", 303);

  // The address limits of passwords apply to codes too; the account's own
  // limit on wrong codes holds whatever the address and however often the
  // password is entered.
  auto account = co_await needs.users.GetAccount(id);
  if (!account && account.error().code() == err::Code::kNotFound)
    co_return http::Redirect(w, r, "/login", 303);
  if (!account) co_return AnswerDatabaseUnavailable(w);
  const std::string client = ClientOf(needs.throttling, r);
  if (co_await LoginRefused(needs.throttling, needs.visitors, w, r, *set, account->Username, client))
    co_return;
  auto tried = co_await TryCode(needs.second_factor, id, http::FormValue(r, "code"), pending->codes_tried,
                                kCodesPerSignIn);
  if (!tried) co_return AnswerDatabaseUnavailable(w);
  using Outcome = store::CodeAttempt::Outcome;
  if (tried->attempt.outcome == Outcome::kAccountLimit) {
    NoteCodeRefusal(needs.second_factor, w, id, tried->attempt.wait);
    co_return ShowPage(w, *set,
                       {.FormErrors = FieldErrors{{"generic", TooManyAttempts(tried->attempt.wait)}}}, 429);
  }
  const bool sign_in_over = tried->attempt.outcome == Outcome::kSignInOver ||
                            (!tried->right && tried->attempt.tried_in_sign_in >= kCodesPerSignIn);
  if (tried->attempt.outcome == Outcome::kTaken && !tried->right)
    co_await CountFailedLogin(needs.throttling, needs.security, r, account->Username, client);
  if (sign_in_over) {
    ClearPendingSignIn(needs.second_factor, w, r);
    co_return http::Redirect(w, r, "/login", 303);
  }
  if (!tried->right)
    co_return ShowPage(w, *set, {.FormErrors = FieldErrors{{"code", std::string(kWrongCode)}}});
  if (tried->recovery)
    co_await NoteSecurityEvent(needs.security, r, id, store::SecurityEventKind::kRecoveryCodeUsed);
  auto signed_in = co_await CompleteSignIn(needs.throttling, needs.security, needs.visitors, w, r,
                                           account->Username, client, pending->account);
  if (!signed_in && signed_in.error() == store::ErrAccountLocked) {
    // Locked after the password was right: this sign-in is over.
    ClearPendingSignIn(needs.second_factor, w, r);
    co_return AnswerAccountLocked(w, *set);
  }
  if (!signed_in) co_return AnswerDatabaseUnavailable(w);  // logged by the store
  ClearPendingSignIn(needs.second_factor, w, r);
  http::Redirect(w, r, "/account", 303);
}

}  // namespace web

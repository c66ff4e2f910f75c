// The login form: limits first, then the password, then (when the account
// asks for one) the code.
#include <string>

#include "http/form.hpp"
#include "http/reply.hpp"
#include "log/log.hpp"
#include "web/limits/hashing_share.hpp"
#include "web/pages/account_locked.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/hashing_busy.hpp"
#include "web/pages/notice.hpp"
#include "web/pages/render.hpp"
#include "web/pages/validation.hpp"
#include "web/signin/complete_sign_in.hpp"
#include "web/signin/login_limits.hpp"
#include "web/signin/signin.hpp"
#include "web/two_factor/second_factor.hpp"

namespace web {

namespace {

constexpr std::string_view kBreachedNotice = "Your password appeared in a data breach elsewhere. Change it.";

// After a right password, a notice for the account page when the password
// is on the breach lists. The check takes 2 s at most; one that cannot be
// made shows nothing, and nothing is refused either way.
store::Awaitable<void> NoticeIfBreached(const SignInNeeds& needs, http::ResponseWriter& w, http::Request& r,
                                        std::string_view password) {
  // Awaited into a local: g++ 12 miscompiles a co_await inside a comparison (a crash).
  const std::optional<bool> breached = co_await IsBreached(needs.breach, password);
  if (breached == true) SetNotice(needs.visitors.cookies, w, r, kBreachedNotice);
}

}  // namespace

store::Awaitable<void> login(const SignInNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  // A broken login template answers 500 like every other page; the process goes on.
  auto set = LoadPage(needs.pages, "login.html");
  if (!set) co_return FailPage(w, set.error());
  if (r.method == "GET") co_return ShowPage(w, *set, {});
  if (r.method != "POST") co_return;

  const std::string password = http::FormValue(r, "password");
  const std::string username = http::FormValue(r, "username");
  FieldErrors errors = ValidateCredentials(username, password);
  if (!errors.empty()) {
    const std::int32_t visitor = co_await authenticated_user(needs.visitors, w, r);
    co_return ShowPage(w, *set, {.AuthenticatedUser = visitor, .FormErrors = errors});
  }
  // Refused attempts are answered before any derivation, whatever the password:
  // a client beyond its share of the hashing at once, without asking the
  // database, then one over a limit.
  const std::string client = ClientOf(needs.throttling, r);
  auto share = TakeHashingShare(needs.throttling, w, client);
  if (!share) co_return;
  if (co_await LoginRefused(needs.throttling, needs.visitors, w, r, *set, username, client)) co_return;
  auto account = co_await needs.users.Authenticate(username, password);
  if (!account && account.error() == store::ErrAccountLocked) co_return AnswerAccountLocked(w, *set);
  if (!account && HashingBusy(account.error())) {
    logging::Print(account.error().text());
    co_return AnswerHashingBusy(w);
  }
  if (!account && account.error() == store::ErrInvalidCredentials) {
    co_await CountFailedLogin(needs.throttling, needs.security, r, username, client);
    errors["generic"] = "Email or Password is incorrect";
    const std::int32_t visitor = co_await authenticated_user(needs.visitors, w, r);
    co_return ShowPage(w, *set, {.AuthenticatedUser = visitor, .FormErrors = errors});
  }
  if (!account) {
    // The database could not say whether the password is right.
    logging::Print(account.error().text());
    co_return AnswerDatabaseUnavailable(w);
  }
  if (account->ID > 0) {
    share.reset();  // the derivation is done: the breach check below holds no place of the client's
    auto second = co_await NeedsSecondFactor(needs.second_factor, account->ID);
    if (!second) co_return AnswerSecondFactorUnavailable(w, account->ID, second.error());
    if (*second) {
      // Signed in, and its failures forgotten, only once the code is right too.
      SetPendingSignIn(needs.second_factor, w, r, *account, **second);
      co_await NoticeIfBreached(needs, w, r, password);  // shown once the code is right too
      co_return http::Redirect(w, r, "/logincode", 303);
    }
    auto signed_in = co_await CompleteSignIn(needs.throttling, needs.security, needs.visitors, w, r, username,
                                             client, *account);
    if (!signed_in && signed_in.error() == store::ErrAccountLocked) co_return AnswerAccountLocked(w, *set);
    if (!signed_in) co_return AnswerDatabaseUnavailable(w);  // logged by the store
    co_await NoticeIfBreached(needs, w, r, password);
    http::Redirect(w, r, "/account", 303);
  }
}

}  // namespace web

/*
 * Holds sign-in attempts to their limits and keeps the counts behind them. CheckLoginLimits asks
 * the counts, and LoginRefused turns its result into an answer for the login form; once the
 * attempt is decided, CountFailedLogin or CountSuccessfulLogin records how it ended. All of them
 * must be given the same username and client, since failures are counted and cleared under that
 * pair.
 */
#include "web/signin/login_limits.hpp"

#include <string>

#include "http/reply.hpp"
#include "log/log.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/render.hpp"
#include "web/signin/known_browser.hpp"
#include "web/signin/visitor.hpp"

namespace web {

namespace {

std::string RefusalDetail(store::LoginRule rule, std::string_view username, std::string_view client) {
  // There is no default case, so a compiler can warn when a rule is added without its text; the
  // return below serves a value outside the enumerators.
  switch (rule) {
    case store::LoginRule::kNameAndAddress:
      return "name " + LoggedName(username) + " from address " + std::string(client) + " over its limit";
    case store::LoginRule::kAddress:
      return "address " + std::string(client) + " over its limit";
    case store::LoginRule::kName:
      return "name " + LoggedName(username) + " over its limit";
  }
  return "";
}

}  // namespace

// Three outcomes: an error when the counts could not be read, an empty optional when the attempt
// may go on, or the refusal. A refusal is already noted and has its Retry-After header, but the
// status and the page are left to the caller.
store::Awaitable<err::Result<std::optional<store::LoginRefusal>>> CheckLoginLimits(
    const Throttling& throttling, http::ResponseWriter& w, const http::Request& r, std::string_view username,
    std::string_view client) {
  const Throttling& t = throttling;
  // ID 0 without a valid cookie. The generation goes along so that a cookie from before the
  // account's sessions were ended can be told from a current one.
  const store::SignedInAccount known = KnownBrowserAccount(r, t.cookie_key);
  auto refusal = co_await t.counts.LoginRefused(username, client, known.ID, known.Generation);
  if (!refusal) {
    logging::Print(refusal.error().text());
    co_return err::Fail(refusal.error());
  }
  if (*refusal) {
    NoteRefusal(t, RuleOf((*refusal)->rule), RefusalDetail((*refusal)->rule, username, client));
    SetRetryAfter(w, (*refusal)->wait);
  }
  co_return *refusal;
}

// True means the answer is written and the caller must stop. That includes counts that cannot be
// read: the attempt is then turned away, not let through unchecked.
store::Awaitable<bool> LoginRefused(const Throttling& throttling, const Visitors& visitors,
                                    http::ResponseWriter& w, http::Request& r,
                                    const html::TemplateSet& login_page, std::string_view username,
                                    std::string_view client) {
  auto refusal = co_await CheckLoginLimits(throttling, w, r, username, client);
  if (!refusal) {
    AnswerDatabaseUnavailable(w);
    co_return true;
  }
  if (!*refusal) co_return false;
  const std::int32_t visitor = co_await authenticated_user(visitors, w, r);
  ShowPage(w, login_page,
           {.AuthenticatedUser = visitor,
            .FormErrors = FieldErrors{{"generic", TooManyAttempts((*refusal)->wait)}}},
           429);
  co_return true;
}

store::Awaitable<void> CountFailedLogin(const Throttling& throttling, const SecurityNotices& security,
                                        const http::Request& r, std::string_view username,
                                        std::string_view client) {
  // Set before the write is tried, so it holds even if the write fails.
  throttling.wrote_rows = true;
  // Logged by the store; a failure that was not counted is not noted either.
  if (auto counted = co_await throttling.counts.RecordLoginFailure(username, client); !counted) co_return;
  co_await NoteFailedSignIn(security, r, username);
}

store::Awaitable<void> CountSuccessfulLogin(const Throttling& throttling, const SecurityNotices& security,
                                            const session::Store& cookies, http::ResponseWriter& w,
                                            const http::Request& r, std::string_view username,
                                            std::string_view client, const store::SignedInAccount& account) {
  (void)co_await throttling.counts.ClearLoginFailures(username, client);  // logged by the store
  const store::SignedInAccount known = KnownBrowserAccount(r, throttling.cookie_key);
  // Without a valid cookie known.ID is 0, which differs from a signed-in account's ID, so the
  // event is noted. It is noted too when the cookie carries generation 3 and the account is at 4.
  if (known.ID != account.ID || known.Generation != account.Generation)
    co_await NoteSecurityEvent(security, r, account.ID, store::SecurityEventKind::kNewBrowserSignIn);
  // Written at every successful sign-in, known browser or not, so the cookie's year starts again
  // and it carries the current generation.
  RememberBrowser(w, throttling.cookie_key, account, cookies.secure());
}

}  // namespace web

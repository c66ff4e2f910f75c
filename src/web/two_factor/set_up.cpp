// Two-factor sign-in from the account page: turning it on (/twofactor), off
// (/twofactoroff), and new recovery codes (/twofactorcodes).
#include <string>
#include <utility>

#include "crypto/totp.hpp"
#include "http/form.hpp"
#include "http/reply.hpp"
#include "log/log.hpp"
#include "qr/qr.hpp"
#include "web/account/account_page.hpp"
#include "web/limits/form_limits.hpp"
#include "web/limits/hashing_share.hpp"
#include "web/limits/password_check.hpp"
#include "web/limits/throttling.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/hashing_busy.hpp"
#include "web/pages/notice.hpp"
#include "web/pages/render.hpp"
#include "web/signin/visitor.hpp"
#include "web/two_factor/password_and_code.hpp"
#include "web/two_factor/second_factor.hpp"
#include "web/two_factor/secrets.hpp"
#include "web/two_factor/two_factor.hpp"

namespace web {
namespace {

// One text serves for both mistakes, so the answer does not tell a visitor which of the two was
// wrong.
constexpr std::string_view kWrongPasswordOrCode = "The password or the code is not right.";
constexpr std::string_view kTwoFactorOff = "Two-factor sign-in is off.";
// The blank border a QR code needs on each side, in modules. The path and the size have to be
// built with the same number.
constexpr int kQrQuietModules = 4;

// Reads the system clock because a TOTP step counts from the Unix epoch and has to agree with the
// player's app.
std::int64_t NowStep() {
  return crypto::TotpStep(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The set-up page's view of a secret: its URI as a link, as a QR code and
// as text to type.
err::Result<TwoFactorPage> SetUpView(std::string_view username, std::string_view secret) {
  // Everything the page shows comes from this one URI and secret, so the link, the QR code and the
  // typed text set up the same thing.
  const std::string uri = OtpAuthUri(username, secret);
  auto code = qr::Encode(uri);
  if (!code) return err::Fail(code.error());
  constexpr std::string_view kScheme = "otpauth://totp/";
  // UriTail drops the first 15 characters without comparing them, so OtpAuthUri must go on
  // beginning with exactly kScheme. The border counts on both sides: a code of 33 modules gives a
  // QrSize of 33 + 2 * 4 = 41.
  return TwoFactorPage{.Available = true,
                       .UriTail = uri.substr(kScheme.size()),
                       .Secret = GroupedSecret(secret),
                       .QrPath = qr::SvgPath(*code, kQrQuietModules),
                       .QrSize = code->size + 2 * kQrQuietModules};
}

// Ten new recovery codes, and their hashes for the store.
struct NewCodes {
  std::vector<std::string> shown;
  // In the order of shown: hashes[i] belongs to shown[i].
  std::vector<std::string> hashes;
};
// Stores nothing itself; the caller hands over the hashes and shows the plain codes only once that
// has worked. It uses keys without a check, so callers must have turned away a site without them.
err::Result<NewCodes> MakeRecoveryCodes(const TwoFactorNeeds& needs, std::int32_t account) {
  auto codes = NewRecoveryCodes();
  if (!codes) return err::Fail(codes.error());
  NewCodes made{.shown = std::move(*codes)};
  // The hash is taken over the normal form and the account, so a typed code has to go through the
  // same NormalRecoveryCode to match.
  for (const std::string& c : made.shown)
    made.hashes.push_back(needs.second_factor.keys->RecoveryHash(account, NormalRecoveryCode(c)));
  return made;
}

store::Awaitable<void> ShowCodes(const TwoFactorNeeds& needs, http::ResponseWriter& w, std::int32_t id,
                                 std::vector<std::string> codes) {
  auto set = LoadPage(needs.pages, "twofactor_codes.html");
  if (!set) co_return FailPage(w, set.error());
  ShowPageValue(w, *set,
                TwoFactorPageJson({.AuthenticatedUser = id},
                                  {.Available = true, .Enabled = true, .RecoveryCodes = std::move(codes)}));
}

// The account page again, with a message for the two-factor forms.
store::Awaitable<void> ShowAccountWith(const TwoFactorNeeds& needs, http::ResponseWriter& w, http::Request& r,
                                       std::string_view message, int status) {
  // The message is copied into the page data before anything is awaited, so the view only has to
  // last until then.
  PageData data;
  data.FormErrors = FieldErrors{{"two_factor", std::string(message)}};
  co_await ShowAccountPage(needs.account_page, w, r, std::move(data), status);
}

// The password, then (only when it is right) the code: a wrong password
// uses up no code. Wrong passwords count against the account's password
// checks, wrong codes against its codes. Answers the visitor itself unless
// both are right.
store::Awaitable<bool> PasswordAndCodeRight(const TwoFactorNeeds& needs, http::ResponseWriter& w,
                                            http::Request& r, std::int32_t id) {
  // Kept in a local because the check gets only a view of it, which must stay valid while the
  // coroutine is suspended.
  const std::string typed = http::FormValue(r, "code");
  const PasswordAndCodeNeeds checks{needs.throttling, needs.users, needs.second_factor, needs.security};
  const PasswordAndCodeChecked checked =
      co_await CheckPasswordAndCode(checks, w, r, id, "password", std::string_view(typed));
  using Outcome = PasswordAndCodeChecked::Outcome;
  switch (checked.outcome) {
    case Outcome::kRight:
      co_return true;
    case Outcome::kWrongPassword:
    case Outcome::kWrongCode:
      co_await ShowAccountWith(needs, w, r, kWrongPasswordOrCode, 200);
      break;
    // Either limit gives the same reply, with the wait that came back from the check.
    case Outcome::kPasswordRefused:
    case Outcome::kCodeRefused:
      co_await ShowAccountWith(needs, w, r, TooManyAttempts(checked.wait), 429);
      break;
    // A reply has already been written, so nothing more may go to w.
    case Outcome::kAnswered:
      break;
  }
  co_return false;
}

}  // namespace

// GET shows a pending secret, making one if needed; POST proves the password, then a code from
// that secret, and turns two-factor on. Only the sealed secret is stored between the two, so each
// request opens it again.
store::Awaitable<void> twofactor(const TwoFactorNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);
  // Everything below uses keys without another check. A 303 makes the browser follow with a GET,
  // whatever the method was.
  if (!needs.second_factor.keys) co_return http::Redirect(w, r, "/account", 303);
  auto set = LoadPage(needs.pages, "twofactor.html");
  if (!set) co_return FailPage(w, set.error());
  auto state = co_await needs.second_factor.codes.Get(id);
  if (!state) co_return AnswerDatabaseUnavailable(w);
  // Once two-factor is on, this page neither shows nor replaces the secret.
  if (state->enabled) co_return http::Redirect(w, r, "/account", 303);
  auto account = co_await needs.users.GetAccount(id);
  if (!account) co_return FailPage(w, account.error());

  if (r.method == "POST") {
    // The code is checked against the secret the page showed, waiting sealed.
    auto secret = needs.second_factor.keys->Open(id, state->pending);
    // Without a secret that opens there is nothing to check a code against, so the visitor goes
    // back to the GET branch. pending_fresh plays no part here: it decides only whether GET keeps
    // the secret.
    if (!secret) co_return http::Redirect(w, r, "/twofactor", 303);
    // Built before the checks, so that a refused form comes back with the same secret and QR code
    // and the app need not scan again.
    auto view = SetUpView(account->Username, *secret);
    if (!view) co_return FailPage(w, view.error());
    // Captures by reference, which holds because it is called only inside this branch and awaits
    // nothing.
    auto again = [&](std::string_view field, std::string message, int status) {
      ShowPageValue(w, *set,
                    TwoFactorPageJson({.AuthenticatedUser = id,
                                       .FormErrors = FieldErrors{{std::string(field), std::move(message)}},
                                       .Account = *account},
                                      *view),
                    status);
    };
    // A session cookie alone, taken from the player, turns nothing on.
    const PasswordChecked password =
        co_await CheckCurrentPassword(needs.throttling, needs.users, w, r, id, "current_password");
    // Every outcome but kRight ends the request here, before the code is looked at.
    switch (password.outcome) {
      case PasswordChecked::Outcome::kRight:
        break;
      case PasswordChecked::Outcome::kWrong:
        co_return again("current_password", "The current password is incorrect", 200);
      case PasswordChecked::Outcome::kRefused:
        co_return again("current_password", TooManyAttempts(password.wait), 429);
      case PasswordChecked::Outcome::kAnswered:
        co_return;
    }
    // The result is the step that matched, not a plain yes, because Enable takes it along with the
    // secret.
    const auto step = crypto::MatchTotp(*secret, http::FormValue(r, "code"), NowStep(), state->last_step);
    if (!step) co_return again("code", std::string(kWrongCode), 200);
    // Made before Enable, which stores their hashes in the same call; if making them fails,
    // two-factor stays off.
    auto codes = MakeRecoveryCodes(needs, id);
    if (!codes) co_return FailPage(w, codes.error());
    auto generation = co_await needs.second_factor.codes.Enable(id, state->pending, *step, codes->hashes,
                                                                CookieSessionID(needs.visitors, r));
    if (!generation) co_return AnswerDatabaseUnavailable(w);
    // The outer result tells of a database failure; an empty inner one means there is no new
    // generation to sign in with. The GET page then reads the state afresh and goes on to /account
    // if two-factor is on.
    if (!*generation) co_return http::Redirect(w, r, "/twofactor", 303);
    // Every other session of the account has ended; this one goes on.
    KeepSignedIn(needs.visitors, w, r, {.ID = id, .Generation = **generation});
    // Noted only after Enable has succeeded, so failed attempts leave no such event.
    co_await NoteSecurityEvent(needs.security, r, id, store::SecurityEventKind::kTwoFactorOn);
    co_return co_await ShowCodes(needs, w, id, std::move(codes->shown));
  }
  // HEAD runs the same path as GET, so it too can store a new pending secret.
  if (r.method != "GET" && r.method != "HEAD") co_return http::Redirect(w, r, "/twofactor", 303);
  // The secret shown stays the same for kPendingLife, so that a page opened
  // again (or by a link from another site) never replaces the one the
  // player's app has just scanned.
  std::string secret;
  if (state->pending_fresh) {
    auto kept = needs.second_factor.keys->Open(id, state->pending);
    // A fresh secret that does not open gives an error page; it is not quietly replaced.
    if (!kept) co_return FailPage(w, kept.error());
    secret = std::move(*kept);
  } else {
    auto made = NewTotpSecret();
    if (!made) co_return FailPage(w, made.error());
    auto sealed = needs.second_factor.keys->Seal(id, *made);
    if (!sealed) co_return FailPage(w, sealed.error());
    auto kept = co_await needs.second_factor.codes.SetPending(id, *sealed);
    if (!kept) co_return AnswerDatabaseUnavailable(w);
    // Turned on, or another page made a fresh one meanwhile: look again.
    if (!*kept) co_return http::Redirect(w, r, "/twofactor", 303);
    // Reached only after SetPending has accepted the sealed form, so the secret shown is the one a
    // later POST will open.
    secret = std::move(*made);
  }
  auto view = SetUpView(account->Username, secret);
  if (!view) co_return FailPage(w, view.error());
  ShowPageValue(w, *set, TwoFactorPageJson({.AuthenticatedUser = id, .Account = *account}, *view));
}

// Only a POST changes anything; following a link here just leads back to the account page.
store::Awaitable<void> twofactoroff(const TwoFactorNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);
  if (r.method != "POST" || !needs.second_factor.keys) co_return http::Redirect(w, r, "/account", 303);
  // On false the reply is already written, so the handler must stop without touching w.
  if (!co_await PasswordAndCodeRight(needs, w, r, id)) co_return;
  if (auto off = co_await needs.second_factor.codes.Disable(id); !off) co_return AnswerDatabaseUnavailable(w);
  co_await NoteSecurityEvent(needs.security, r, id, store::SecurityEventKind::kTwoFactorOff);
  // Has to come before the redirect completes the reply.
  SetNotice(needs.visitors.cookies, w, r, kTwoFactorOff);
  http::Redirect(w, r, "/account", 303);
}

store::Awaitable<void> twofactorcodes(const TwoFactorNeeds& needs, http::ResponseWriter& w,
                                      http::Request& r) {
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);
  if (r.method != "POST" || !needs.second_factor.keys) co_return http::Redirect(w, r, "/account", 303);
  if (!co_await PasswordAndCodeRight(needs, w, r, id)) co_return;
  // Made only after both checks pass; the old codes stay in place until ReplaceRecoveryCodes
  // succeeds.
  auto codes = MakeRecoveryCodes(needs, id);
  if (!codes) co_return FailPage(w, codes.error());
  auto replaced = co_await needs.second_factor.codes.ReplaceRecoveryCodes(id, codes->hashes);
  if (!replaced) co_return AnswerDatabaseUnavailable(w);
  // Nothing was replaced, so the codes just made are dropped unseen: showing them would hand out
  // codes that do not work.
  if (!*replaced) co_return http::Redirect(w, r, "/account", 303);
  co_await NoteSecurityEvent(needs.security, r, id, store::SecurityEventKind::kRecoveryCodesReplaced);
  co_await ShowCodes(needs, w, id, std::move(codes->shown));
}

}  // namespace web

/*
 * Tries typed codes against an account's two-factor state and carries a half-finished sign-in in
 * the session. TryCode takes an attempt from the store before TakeSecondFactor compares anything,
 * and the account page's forms reach it through CheckAccountCode. The shape of the typed text
 * decides whether it is matched as an app code or hashed as a recovery code. SetPendingSignIn,
 * PendingSignIn and ClearPendingSignIn share four session values, and the count of tried codes
 * kept there is what logincode hands back to TryCode.
 */
#include "web/two_factor/second_factor.hpp"

#include <string>

#include "crypto/totp.hpp"
#include "http/reply.hpp"
#include "log/log.hpp"
#include "web/limits/throttling.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/session_keys.hpp"
#include "web/two_factor/secrets.hpp"

namespace web {
namespace {

using namespace session_keys;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Six digits, blanks allowed between them as apps show them ("123 456").
std::optional<std::string> TotpDigits(std::string_view typed) {
  std::string digits;
  for (char c : typed) {
    if (c == ' ') continue;
    if (c < '0' || c > '9') return std::nullopt;
    digits += c;
  }
  // Too few or too many digits give nullopt like a letter does, and TakeSecondFactor then reads
  // the text as a recovery code.
  if (digits.size() != static_cast<size_t>(crypto::kTotpDigits)) return std::nullopt;
  return digits;
}

}  // namespace

store::Awaitable<err::Result<std::optional<std::int64_t>>> NeedsSecondFactor(const SecondFactor& two_factor,
                                                                             std::int32_t account) {
  // Asked even without a key: an account that turned it on is never signed
  // in by its password alone.
  auto state = co_await two_factor.codes.Get(account);
  if (!state) co_return err::Fail(state.error());
  // Tested before the key, so that accounts without two-factor sign-in can still sign in on a site
  // that has no key.
  if (!state->enabled) co_return std::nullopt;
  if (!two_factor.keys) co_return err::Fail(ErrTwoFactorKeyMissing);
  co_return state->codes_tried;
}

store::Awaitable<err::Result<bool>> TakeSecondFactor(const SecondFactor& two_factor, std::int32_t account,
                                                     std::string_view typed) {
  if (!two_factor.keys) co_return false;
  auto state = co_await two_factor.codes.Get(account);
  if (!state) co_return err::Fail(state.error());
  if (!state->enabled) co_return false;
  // The two kinds cannot be confused: an app code is six digits, a recovery code ten characters.
  // Digits that fail to match are therefore not tried again as a recovery code.
  if (const auto digits = TotpDigits(typed)) {
    auto secret = two_factor.keys->Open(account, state->secret);
    if (!secret) {
      // A row sealed under another key, or copied from another account.
      logging::Print("Two-factor secret of account " + std::to_string(account) + ": " +
                     secret.error().text());
      co_return false;
    }
    // A match alone does not settle it. The state was read earlier, so a second request with the
    // same code can get this far too; the answer is what TakeStep returns.
    const auto step = crypto::MatchTotp(*secret, *digits, crypto::TotpStep(Now()), state->last_step);
    if (!step) co_return false;
    auto taken = co_await two_factor.codes.TakeStep(account, *step);
    co_return taken;
  }
  const std::string code = NormalRecoveryCode(typed);
  if (code.empty()) co_return false;
  auto used =
      co_await two_factor.codes.TakeRecoveryCode(account, two_factor.keys->RecoveryHash(account, code));
  // A store error and a code not found both skip the log line and are returned as they are.
  if (used && *used) logging::Print("Recovery code used for account " + std::to_string(account));
  co_return used;
}

void AnswerSecondFactorUnavailable(http::ResponseWriter& w, std::int32_t account, const err::Error& why) {
  // Every error other than the missing key is answered as a database failure.
  if (why != ErrTwoFactorKeyMissing) return AnswerDatabaseUnavailable(w);
  logging::Print("Sign-in of account " + std::to_string(account) + " refused: " + why.text());
  http::Error(w, "Two-factor sign-in is not available right now. Try again later.", 503);
}

store::Awaitable<err::Result<CodeTried>> TryCode(const SecondFactor& two_factor, std::int32_t account,
                                                 std::string_view typed, std::int64_t tried_before,
                                                 std::int64_t per_sign_in) {
  CodeTried tried;
  // Counted before the check, so that guesses sent in parallel cannot all be compared before one
  // of them is counted.
  auto attempt = co_await two_factor.codes.TakeCodeAttempt(account, tried_before, per_sign_in);
  if (!attempt) co_return err::Fail(attempt.error());
  tried.attempt = *attempt;
  // The typed code was not looked at: right stays false, and the caller must read attempt.outcome
  // to tell this from a wrong code.
  if (attempt->outcome != store::CodeAttempt::Outcome::kTaken) co_return tried;
  auto right = co_await TakeSecondFactor(two_factor, account, typed);
  if (!right) co_return err::Fail(right.error());
  tried.right = *right;
  // Worked out from the shape of the text, which holds because TakeSecondFactor picks its branch
  // with the same TotpDigits test. The two must change together.
  tried.recovery = tried.right && !TotpDigits(typed);
  // A failure here is ignored because the code is already spent; reporting it would turn away a
  // visitor whose code was right.
  if (tried.right) (void)co_await two_factor.codes.ClearCodeFailures(account);  // logged by the store
  co_return tried;
}

void NoteCodeRefusal(const SecondFactor& two_factor, http::ResponseWriter& w, std::int32_t account,
                     std::chrono::seconds wait) {
  // Writes neither status nor page. It must run before the page is sent, because Retry-After is a
  // header; logincode calls it and then shows its page with 429.
  NoteRefusal(two_factor.throttling, ThrottleRule::kTwoFactorCode,
              "account " + std::to_string(account) + " over its limit of wrong codes");
  SetRetryAfter(w, wait);
}

store::Awaitable<CodeChecked> CheckAccountCode(const SecondFactor& two_factor, http::ResponseWriter& w,
                                               std::int32_t account, std::string_view typed) {
  using Outcome = CodeChecked::Outcome;
  // No pending sign-in stands behind these forms, so tried_before and per_sign_in keep their
  // defaults.
  auto tried = co_await TryCode(two_factor, account, typed);
  if (!tried) {
    AnswerDatabaseUnavailable(w);
    co_return CodeChecked{Outcome::kAnswered};
  }
  if (tried->attempt.outcome == store::CodeAttempt::Outcome::kAccountLimit) {
    NoteCodeRefusal(two_factor, w, account, tried->attempt.wait);
    co_return CodeChecked{Outcome::kRefused, tried->attempt.wait};
  }
  co_return CodeChecked{.outcome = tried->right ? Outcome::kRight : Outcome::kWrong,
                        .recovery = tried->right && tried->recovery};
}

void SetPendingSignIn(const SecondFactor& two_factor, http::ResponseWriter& w, http::Request& r,
                      const store::SignedInAccount& account, std::int64_t codes_tried) {
  session::Session& s = two_factor.cookies.Get(r, kSession).session;
  // The values are stored as std::int64_t because PendingSignIn accepts no other type, and all
  // four are needed for the entry to count.
  s.values[kPendingAccount] = std::int64_t{account.ID};
  s.values[kPendingGeneration] = std::int64_t{account.Generation};
  // An absolute time in seconds: an entry written at 1000 holds 1300, is still good at 1299 and is
  // refused at 1300.
  s.values[kPendingUntil] = Now() + std::chrono::seconds(kPendingSignInLife).count();
  s.values[kPendingTried] = codes_tried;
  (void)two_factor.cookies.Save(w, s);
}

std::optional<PendingEntry> PendingSignIn(const SecondFactor& two_factor, http::Request& r) {
  const session::Values& values = two_factor.cookies.Get(r, kSession).session.values;
  // A missing key and a value of another type both give nullopt, so the std::get below cannot
  // throw.
  auto number = [&values](const char* key) -> std::optional<std::int64_t> {
    const auto it = values.find(key);
    if (it == values.end() || !std::holds_alternative<std::int64_t>(it->second)) return std::nullopt;
    return std::get<std::int64_t>(it->second);
  };
  const auto id = number(kPendingAccount), generation = number(kPendingGeneration),
             until = number(kPendingUntil), tried = number(kPendingTried);
  // One missing value voids the whole entry. The casts below lose nothing of what SetPendingSignIn
  // wrote, since it widened 32-bit numbers.
  if (!id || !generation || !until || !tried || *id <= 0 || *until <= Now()) return std::nullopt;
  return PendingEntry{
      .account = {.ID = static_cast<std::int32_t>(*id), .Generation = static_cast<std::int32_t>(*generation)},
      .codes_tried = *tried};
}

void ClearPendingSignIn(const SecondFactor& two_factor, http::ResponseWriter& w, http::Request& r) {
  session::Session& s = two_factor.cookies.Get(r, kSession).session;
  // Has to happen before the redirect or page is written, because Save adds the session cookie to
  // the response.
  ErasePendingSignIn(s.values);
  (void)two_factor.cookies.Save(w, s);
}

}  // namespace web

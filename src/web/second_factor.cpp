/*
 * Decides whether a sign-in needs a second factor, checks and uses up the code, and keeps the
 * half-finished sign-in in the session. The two-factor state is read from app.two_factor, while
 * the pending entry lives in the session as three values that are written, read and erased
 * together. Without two_factor_keys the account checks answer at once and never query that state.
 */
#include "web/second_factor.hpp"

#include <string>

#include "crypto/totp.hpp"
#include "log/log.hpp"
#include "web/session_keys.hpp"
#include "web/two_factor.hpp"

namespace web {
namespace {

using namespace session_keys;

// Whole Unix seconds from the wall clock, used both for the TOTP step and for the expiry of a
// pending sign-in.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Six digits, blanks allowed between them as apps show them ("123 456").
std::optional<std::string> TotpDigits(std::string_view typed) {
  // "123 456" gives "123456", while "12345" or "12a456" gives nothing, which makes
  // TakeSecondFactor try the input as a recovery code.
  std::string digits;
  for (char c : typed) {
    if (c == ' ') continue;
    if (c < '0' || c > '9') return std::nullopt;
    digits += c;
  }
  if (digits.size() != static_cast<size_t>(crypto::kTotpDigits)) return std::nullopt;
  return digits;
}

}  // namespace

// A failed lookup comes back as an error and not as false, so the caller can tell it from an
// account that needs no code.
store::Awaitable<err::Result<bool>> NeedsSecondFactor(const App& app, std::int32_t account) {
  if (!app.two_factor_keys) co_return false;
  auto state = co_await app.two_factor.Get(account);
  if (!state) co_return std::unexpected(state.error());
  co_return state->enabled;
}

store::Awaitable<err::Result<bool>> TakeSecondFactor(const App& app, std::int32_t account,
                                                     std::string_view typed) {
  if (!app.two_factor_keys) co_return false;
  auto state = co_await app.two_factor.Get(account);
  if (!state) co_return std::unexpected(state.error());
  if (!state->enabled) co_return false;
  // Input of six digits is settled in this branch and never tried as a recovery code.
  if (const auto digits = TotpDigits(typed)) {
    auto secret = app.two_factor_keys->Open(account, state->secret);
    if (!secret) {
      // A row sealed under another key, or copied from another account.
      logging::Print("Two-factor secret of account " + std::to_string(account) + ": " +
                     secret.error().text());
      // The visitor gets the same answer as for a wrong code; only the log tells the difference.
      co_return false;
    }
    const auto step = crypto::MatchTotp(*secret, *digits, crypto::TotpStep(Now()), state->last_step);
    if (!step) co_return false;
    // Two requests with the same code may both read the old last_step and both match, so the
    // answer is what TakeStep returns, not the match itself.
    auto taken = co_await app.two_factor.TakeStep(account, *step);
    co_return taken;
  }
  const std::string code = NormalRecoveryCode(typed);
  // An empty normal form cannot be a recovery code, so the store is not asked. Otherwise it
  // receives only the hash, made from the account and the code.
  if (code.empty()) co_return false;
  auto used =
      co_await app.two_factor.TakeRecoveryCode(account, app.two_factor_keys->RecoveryHash(account, code));
  if (used && *used) logging::Print("Recovery code used for account " + std::to_string(account));
  co_return used;
}

store::Awaitable<err::Result<TwoFactorPage>> TwoFactorStatus(const App& app, std::int32_t account) {
  if (!app.two_factor_keys) co_return TwoFactorPage{};
  auto state = co_await app.two_factor.Get(account);
  if (!state) co_return std::unexpected(state.error());
  co_return TwoFactorPage{
      .Available = true, .Enabled = state->enabled, .RecoveryCodesLeft = state->recovery_codes_left};
}

void SetPendingSignIn(const App& app, http::ResponseWriter& w, http::Request& r,
                      const store::SignedInAccount& account) {
  session::Session& s = app.store.Get(r, kSession).session;
  // The values are widened to int64 because PendingSignIn accepts no other type from the session.
  s.values[kPendingAccount] = std::int64_t{account.ID};
  s.values[kPendingGeneration] = std::int64_t{account.Generation};
  // The five minutes convert to 300 seconds: an entry written at 1000 holds 1300, and
  // PendingSignIn already refuses it when the clock reads 1300.
  s.values[kPendingUntil] = Now() + std::chrono::seconds(kPendingSignInLife).count();
  (void)app.store.Save(w, s);
}

std::optional<store::SignedInAccount> PendingSignIn(const App& app, http::Request& r) {
  const session::Values& values = app.store.Get(r, kSession).session.values;
  // A missing entry and one of another type both give nullopt, so std::get cannot throw.
  auto number = [&values](const char* key) -> std::optional<std::int64_t> {
    const auto it = values.find(key);
    if (it == values.end() || !std::holds_alternative<std::int64_t>(it->second)) return std::nullopt;
    return std::get<std::int64_t>(it->second);
  };
  const auto id = number(kPendingAccount), generation = number(kPendingGeneration),
             until = number(kPendingUntil);
  // All three values must be present, and the id must be positive since 0 stands for nobody.
  if (!id || !generation || !until || *id <= 0 || *until <= Now()) return std::nullopt;
  return store::SignedInAccount{.ID = static_cast<std::int32_t>(*id),
                                .Generation = static_cast<std::int32_t>(*generation)};
}

// Erases the pending entries only; the rest of the session is saved as it was.
void ClearPendingSignIn(const App& app, http::ResponseWriter& w, http::Request& r) {
  session::Session& s = app.store.Get(r, kSession).session;
  s.values.erase(kPendingAccount);
  s.values.erase(kPendingGeneration);
  s.values.erase(kPendingUntil);
  (void)app.store.Save(w, s);
}

}  // namespace web

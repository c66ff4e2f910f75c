#pragma once
// The second step of signing in, and what the account page shows of it: a
// code from the authenticator app or an unused recovery code, checked
// against the account's two-factor state; the pending entry in the session
// between the password and the code.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "session/store.hpp"
#include "store/accounts.hpp"
#include "store/two_factor.hpp"
#include "web/limits/throttling.hpp"
#include "web/two_factor/secrets.hpp"
#include "web/two_factor/two_factor_page.hpp"

namespace web {

// What the second step needs: the keys (null while TWO_FACTOR_KEY is unset,
// and two-factor sign-in is then not offered), the accounts' two-factor rows,
// the limits on wrong codes and the session cookie that holds the pending
// entry.
struct SecondFactor {
  const TwoFactorKeys* keys = nullptr;
  store::TwoFactor codes;
  const Throttling& throttling;
  const session::Store& cookies;
};

// How long a right password waits for its code.
inline constexpr std::chrono::minutes kPendingSignInLife{5};
// The answer to a code that is not right, on the set-up page and at sign-in.
inline constexpr std::string_view kWrongCode = "That code is not right. Enter the code your app shows now.";
// Wrong codes one sign-in may give before it ends (its password is asked again).
inline constexpr std::int64_t kCodesPerSignIn = 3;

// An account with two-factor sign-in on, on a site started without
// TWO_FACTOR_KEY: it cannot be signed into until the key is back.
inline const err::Error ErrTwoFactorKeyMissing{
    err::Code::kUnavailable, "two-factor sign-in is on for the account but TWO_FACTOR_KEY is not set"};

// Whether signing in to the account needs a code: the account's codes tried
// so far (where the sign-in's attempts begin) when it turned two-factor
// sign-in on, nullopt when it did not. ErrTwoFactorKeyMissing when it did
// and the site has no key to check the code with.
store::Awaitable<err::Result<std::optional<std::int64_t>>> NeedsSecondFactor(const SecondFactor& two_factor,
                                                                             std::int32_t account);

// Whether typed is a code of the account's secret not used before (its time
// step is then taken) or one of its recovery codes (then used up, and
// logged). False for anything else, or when two-factor sign-in is off.
store::Awaitable<err::Result<bool>> TakeSecondFactor(const SecondFactor& two_factor, std::int32_t account,
                                                     std::string_view typed);

// Why a sign-in that needs a code cannot go on: 503, "Two-factor sign-in is
// not available right now." when the site has no key (and the log says why),
// else the database's answer.
void AnswerSecondFactorUnavailable(http::ResponseWriter& w, std::int32_t account, const err::Error& why);

// TakeSecondFactor, counted first against the account's limit on wrong
// codes (store::TwoFactor::TakeCodeAttempt, with its tried_before and
// per_sign_in); a right code clears the account's wrong ones.
struct CodeTried {
  store::CodeAttempt attempt;  // not taken: the code was not checked
  bool right = false;
  bool recovery = false;  // the right code was a recovery code, now used up
};
store::Awaitable<err::Result<CodeTried>> TryCode(const SecondFactor& two_factor, std::int32_t account,
                                                 std::string_view typed, std::int64_t tried_before = 0,
                                                 std::int64_t per_sign_in = store::kAnyAttempts);

// A code typed on one of the account page's forms, tried as TryCode tries it.
// kRefused: the account's limit refused it (Retry-After set, counted and
// logged by NoteCodeRefusal), for wait; kAnswered: the database failed, and
// 503 was answered. The page is the caller's.
struct CodeChecked {
  enum class Outcome { kRight, kWrong, kRefused, kAnswered } outcome;
  std::chrono::seconds wait{0};  // kRefused
  bool recovery = false;         // kRight with a recovery code
};
store::Awaitable<CodeChecked> CheckAccountCode(const SecondFactor& two_factor, http::ResponseWriter& w,
                                               std::int32_t account, std::string_view typed);

// Answers an attempt the account's limit refused: 429 with Retry-After, and
// a log line and metric naming the rule; the page is the caller's.
void NoteCodeRefusal(const SecondFactor& two_factor, http::ResponseWriter& w, std::int32_t account,
                     std::chrono::seconds wait);

// Writes the pending entry: the account, its session generation and its
// codes tried so far, until kPendingSignInLife from now. The browser is not
// signed in.
void SetPendingSignIn(const SecondFactor& two_factor, http::ResponseWriter& w, http::Request& r,
                      const store::SignedInAccount& account, std::int64_t codes_tried);
struct PendingEntry {
  store::SignedInAccount account;
  std::int64_t codes_tried = 0;  // the account's when the entry was written
};
// The pending entry, when there is one that has not expired.
std::optional<PendingEntry> PendingSignIn(const SecondFactor& two_factor, http::Request& r);
void ClearPendingSignIn(const SecondFactor& two_factor, http::ResponseWriter& w, http::Request& r);

}  // namespace web

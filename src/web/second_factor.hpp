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
#include "store/accounts.hpp"
#include "web/app.hpp"
#include "web/render.hpp"

namespace web {

// How long a right password waits for its code.
inline constexpr std::chrono::minutes kPendingSignInLife{5};

// Whether signing in to the account needs a code: the site has a
// TWO_FACTOR_KEY and the account turned two-factor sign-in on.
store::Awaitable<err::Result<bool>> NeedsSecondFactor(const App& app, std::int32_t account);

// Whether typed is a code of the account's secret not used before (its time
// step is then taken) or one of its recovery codes (then used up, and
// logged). False for anything else, or when two-factor sign-in is off.
store::Awaitable<err::Result<bool>> TakeSecondFactor(const App& app, std::int32_t account,
                                                     std::string_view typed);

// The account page's view of it; unavailable without a TWO_FACTOR_KEY.
store::Awaitable<err::Result<TwoFactorPage>> TwoFactorStatus(const App& app, std::int32_t account);

// Writes the pending entry: the account and its session generation, until
// kPendingSignInLife from now. The browser is not signed in.
void SetPendingSignIn(const App& app, http::ResponseWriter& w, http::Request& r,
                      const store::SignedInAccount& account);
// The pending entry, when there is one that has not expired.
std::optional<store::SignedInAccount> PendingSignIn(const App& app, http::Request& r);
void ClearPendingSignIn(const App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace web

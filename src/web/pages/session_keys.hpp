#pragma once
#include "session/value.hpp"

namespace web {
// The one session the site keeps (the cookie that carries it) and its entries.
namespace session_keys {

inline constexpr const char* kSession = "id";
inline constexpr const char* kAccount = "id";  // the signed-in account id; 0 for nobody
// The account's session generation the visitor signed in under; a cookie
// written before generations existed has none, which counts as 0.
inline constexpr const char* kGeneration = "gen";
// The id of the visitor's row in sessions (store::Sessions); a cookie written
// before sessions had rows has none.
inline constexpr const char* kSessionID = "sid";
inline constexpr const char* kNotice = "notice";
// Between a right password and its second factor: the account, its session
// generation, the Unix time the entry expires and the account's codes tried
// when it began (so that a copy of the cookie taken before a wrong code
// brings no new attempts). Signed like the rest.
inline constexpr const char* kPendingAccount = "pending";
inline constexpr const char* kPendingGeneration = "pending_gen";
inline constexpr const char* kPendingUntil = "pending_until";
inline constexpr const char* kPendingTried = "pending_tried";

// Ends a sign-in that waits for its code.
inline void ErasePendingSignIn(session::Values& values) {
  for (const char* key : {kPendingAccount, kPendingGeneration, kPendingUntil, kPendingTried})
    values.erase(key);
}

}  // namespace session_keys

}  // namespace web

#pragma once

namespace web {
// The one session the site keeps (the cookie that carries it) and its entries.
namespace session_keys {

inline constexpr const char* kSession = "id";
inline constexpr const char* kAccount = "id";  // the signed-in account id; 0 for nobody
// The account's session generation the visitor signed in under; a cookie
// written before generations existed has none, which counts as 0.
inline constexpr const char* kGeneration = "gen";
inline constexpr const char* kNotice = "notice";

}  // namespace session_keys

}  // namespace web

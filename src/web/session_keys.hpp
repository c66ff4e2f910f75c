#pragma once
// The one session the site keeps (the cookie that carries it) and its entries.
namespace session_keys {

inline constexpr const char* kSession = "id";
inline constexpr const char* kAccount = "id";  // the signed-in account id; 0 for nobody
inline constexpr const char* kNotice = "notice";

}  // namespace session_keys

#pragma once
// The known-browser cookie: "this browser has signed into account N before",
// set at each successful sign-in and signed like the session. It is never a
// session: it signs nobody in; it only lets the player's own browsers past
// the limits that an attack on the account, or on a shared address, sets off.
#include <cstdint>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"

namespace web {

// The cookie's name.
inline constexpr std::string_view kKnownBrowserCookie = "known_browser";

// The account the browser signed into before, from a cookie signed with key
// and less than a year old; 0 when there is none or it is not valid.
std::int32_t KnownBrowserAccount(const http::Request& r, std::string_view key);

// Marks the browser as one that signed into the account: Set-Cookie, for a
// year, HttpOnly, SameSite=Lax, and Secure when asked (as the session's).
void RememberBrowser(http::ResponseWriter& w, std::string_view key, std::int32_t account, bool secure);

}  // namespace web

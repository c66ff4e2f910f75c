#pragma once
// The known-browser cookie: "this browser has signed into account N before",
// set once a whole sign-in succeeded (the code too, when one is asked) and
// signed like the session. It is never a session: it signs nobody in; it
// only lets the player's own browsers past the limits that an attack on the
// account, or on a shared address, sets off. It carries the account's session
// generation and counts only while that is current, so whatever ends the
// account's sessions ends copies of it too.
#include <cstdint>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "store/accounts.hpp"

namespace web {

// The cookie's name.
inline constexpr std::string_view kKnownBrowserCookie = "known_browser";

// The account the browser signed into before and its session generation
// then, from a cookie signed with key and less than a year old; ID 0 when
// there is none or it is not valid.
store::SignedInAccount KnownBrowserAccount(const http::Request& r, std::string_view key);

// Marks the browser as one that signed into the account under its current
// generation: Set-Cookie, for a year, HttpOnly, SameSite=Lax, and Secure
// when asked (as the session's).
void RememberBrowser(http::ResponseWriter& w, std::string_view key, const store::SignedInAccount& account,
                     bool secure);

}  // namespace web

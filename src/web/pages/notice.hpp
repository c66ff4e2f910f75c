#pragma once
// A one-line confirmation for the next page the visitor sees ("Your password
// was changed."), carried in the signed session cookie so that it shows once,
// after the redirect, and a reload or a bookmark does not show it again.
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "session/store.hpp"

namespace web {

// Sets the notice (Set-Cookie).
void SetNotice(const session::Store& cookies, http::ResponseWriter& w, http::Request& r,
               std::string_view notice);

// The notice set for this visitor, or ""; once read it is removed from the
// session (Set-Cookie), so the next page shows none.
std::string TakeNotice(const session::Store& cookies, http::ResponseWriter& w, http::Request& r);

}  // namespace web

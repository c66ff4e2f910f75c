#pragma once
// The end of every way of signing in (a password, a password and its code, a
// passkey): the browser signed in (SignIn: the session row and the cookie,
// refused for a locked account), then the sign-in counted as one that
// succeeded (CountSuccessfulLogin: its name's failures from the client
// forgotten, a notice for a new browser, the known-browser mark). Whatever
// must hold of every sign-in is checked here.
#include <string_view>

#include "error/error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "web/account/security_notices.hpp"
#include "web/limits/throttling.hpp"
#include "web/signin/visitor.hpp"

namespace web {

// A database error signs nobody in (logged by the store), nor does
// store::ErrAccountLocked; the answer is the caller's.
store::Awaitable<err::Result<void>> CompleteSignIn(const Throttling& throttling,
                                                   const SecurityNotices& security, const Visitors& visitors,
                                                   http::ResponseWriter& w, http::Request& r,
                                                   std::string_view username, std::string_view client,
                                                   const store::SignedInAccount& account);

}  // namespace web

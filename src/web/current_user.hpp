#pragma once
// Who the visitor is: the account id carried by the signed session cookie,
// checked against the accounts table once per request.
#include <cstdint>

#include "http/handler.hpp"
#include "web/app.hpp"

// The signed-in account id, or 0 for nobody. May log a cookie that cannot be
// read, and resets the session (Set-Cookie) when its account no longer exists.
// Once the login gate has found the account, later calls in the same request
// return it without asking the database again.
models::Awaitable<std::int32_t> authenticated_user(const App& app, http::ResponseWriter& w, http::Request& r);

// Signs the visitor out: the session's account becomes 0 (Set-Cookie).
void SignOut(const App& app, http::ResponseWriter& w, http::Request& r);

// Signs the visitor in as the account.
void SignIn(const App& app, http::ResponseWriter& w, http::Request& r, std::int32_t id);

// Runs next only for a signed-in visitor, handing it the account found;
// everyone else is sent to /login (303).
http::AsyncHandler require_authenticated_user(const App& app, http::AsyncHandler next);

#pragma once
// The route handlers and the current-user lookup. Each handler takes the
// process-wide application objects and the request's response and request.
#include <cstdint>

#include "app.hpp"
#include "error/error.hpp"
#include "http/handler.hpp"

// The signed-in account id, or 0 for nobody. May log a cookie that cannot be
// read, and resets the session (Set-Cookie) when its account no longer exists.
std::int32_t authenticated_user(const App& app, http::ResponseWriter& w, http::Request& r);

void favicon(const App& app, http::ResponseWriter& w, http::Request& r);
void home(const App& app, http::ResponseWriter& w, http::Request& r);
void account(const App& app, http::ResponseWriter& w, http::Request& r);
void login(const App& app, http::ResponseWriter& w, http::Request& r);
void logout(const App& app, http::ResponseWriter& w, http::Request& r);
// "register" is a keyword of the language, hence the trailing underscore.
void register_(const App& app, http::ResponseWriter& w, http::Request& r);
void deleteaccount(const App& app, http::ResponseWriter& w, http::Request& r);
void subscribe_stripe(const App& app, http::ResponseWriter& w, http::Request& r);
void managebilling(const App& app, http::ResponseWriter& w, http::Request& r);
void webhooks(const App& app, http::ResponseWriter& w, http::Request& r);

#pragma once
// The route handlers. Each takes the process-wide application objects and
// the request's response and request. They are coroutines on the I/O thread
// that read the request: they await the database and hand blocking work
// (Stripe, password derivations) to the workers.
#include <span>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "store/awaitable.hpp"
#include "web/app.hpp"

namespace web {

store::Awaitable<void> favicon(const App& app, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> home(const App& app, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> account(const App& app, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> login(const App& app, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> logout(const App& app, http::ResponseWriter& w, http::Request& r);
// "register" is a keyword of the language, hence the trailing underscore.
store::Awaitable<void> register_(const App& app, http::ResponseWriter& w, http::Request& r);
// Sends a reset link by mail; the same answer whatever the name.
store::Awaitable<void> forgot(const App& app, http::ResponseWriter& w, http::Request& r);
// The page a reset link opens: a new password for an open link.
store::Awaitable<void> reset(const App& app, http::ResponseWriter& w, http::Request& r);
// The account page's form: a new password for the current one.
store::Awaitable<void> changepassword(const App& app, http::ResponseWriter& w, http::Request& r);
// Ends every session of the account, this browser's too.
store::Awaitable<void> logouteverywhere(const App& app, http::ResponseWriter& w, http::Request& r);
// Two-factor sign-in: set-up and its first code, turning it off, new
// recovery codes, and the code asked for after a right password.
store::Awaitable<void> twofactor(const App& app, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> twofactoroff(const App& app, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> twofactorcodes(const App& app, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> logincode(const App& app, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> deleteaccount(const App& app, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> subscribe_stripe(const App& app, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> managebilling(const App& app, http::ResponseWriter& w, http::Request& r);
store::Awaitable<void> webhooks(const App& app, http::ResponseWriter& w, http::Request& r);
// The event types the webhook acts on or acknowledges; others are acknowledged unread.
std::span<const std::string_view> HandledWebhookTypes();

}  // namespace web

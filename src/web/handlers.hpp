#pragma once
// The route handlers. Each takes the process-wide application objects and
// the request's response and request.
#include <span>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "web/app.hpp"

void favicon(const App& app, http::ResponseWriter& w, http::Request& r);
void home(const App& app, http::ResponseWriter& w, http::Request& r);
void account(const App& app, http::ResponseWriter& w, http::Request& r);
void login(const App& app, http::ResponseWriter& w, http::Request& r);
void logout(const App& app, http::ResponseWriter& w, http::Request& r);
// "register" is a keyword of the language, hence the trailing underscore.
void register_(const App& app, http::ResponseWriter& w, http::Request& r);
// Sends a reset link by mail; the same answer whatever the name.
void forgot(const App& app, http::ResponseWriter& w, http::Request& r);
// The page a reset link opens: a new password for an open link.
void reset(const App& app, http::ResponseWriter& w, http::Request& r);
// The account page's form: a new password for the current one.
void changepassword(const App& app, http::ResponseWriter& w, http::Request& r);
void deleteaccount(const App& app, http::ResponseWriter& w, http::Request& r);
void subscribe_stripe(const App& app, http::ResponseWriter& w, http::Request& r);
void managebilling(const App& app, http::ResponseWriter& w, http::Request& r);
void webhooks(const App& app, http::ResponseWriter& w, http::Request& r);
// The event types the webhook acts on or acknowledges; others are acknowledged unread.
std::span<const std::string_view> HandledWebhookTypes();

#pragma once
// The wrappers every request passes before the route table, and the login gate.
#include "app.hpp"
#include "http/handler.hpp"

// Writes one log line per request: remote address, protocol, method, URL.
http::Handler log_request(http::Handler next);
// Sets X-XSS-Protection and X-Frame-Options on every response.
http::Handler secure_headers(http::Handler next);
// Runs next only for a signed-in visitor; everyone else is sent to /login (303).
http::Handler require_authenticated_user(const App& app, http::Handler next);

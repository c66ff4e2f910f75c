#pragma once
// The wrappers every request passes before the route table.
#include <functional>

#include "http/handler.hpp"

// Writes one log line per request: remote address, protocol, method, URL.
// The value of a query parameter "token" (a password reset link's secret)
// is written as REDACTED.
http::Handler log_request(http::Handler next);
// Sets X-XSS-Protection and X-Frame-Options on every response.
http::Handler secure_headers(http::Handler next);
// Answers 403 (and logs one line) to a request that may change something (any
// method but GET, HEAD and OPTIONS) when the browser that sent it says another
// site's page made it: a Sec-Fetch-Site other than same-origin or none, or,
// without that header, an Origin that is "null" or names another host or port
// than Host. Requests without either header (clients that are not browsers)
// pass, and so does every request for which exempt is true.
http::Handler refuse_cross_site(std::function<bool(const http::Request&)> exempt, http::Handler next);

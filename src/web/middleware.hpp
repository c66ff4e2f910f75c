#pragma once
// The wrappers every request passes before the route table, coroutines like
// the handlers they wrap.
#include <functional>

#include "http/handler.hpp"
#include "http/router.hpp"
#include "ops/request_metrics.hpp"

// Writes one log line per request: remote address, protocol, method, URL;
// none for the requests for which quiet is true (health probes). The value
// of a query parameter "token" (a password reset link's secret) is written
// as REDACTED.
http::AsyncHandler log_request(std::function<bool(const http::Request&)> quiet, http::AsyncHandler next);
// Sets X-XSS-Protection and X-Frame-Options on every response, and with
// hsts (the site is reached over HTTPS only) Strict-Transport-Security.
http::AsyncHandler secure_headers(http::AsyncHandler next, bool hsts = false);
// Answers 403 (and logs one line) to a request that may change something (any
// method but GET, HEAD and OPTIONS) when the browser that sent it says another
// site's page made it: a Sec-Fetch-Site other than same-origin or none, or,
// without that header, an Origin that is "null" or names another host or port
// than Host. Requests without either header (clients that are not browsers)
// pass, and so does every request for which exempt is true.
http::AsyncHandler refuse_cross_site(std::function<bool(const http::Request&)> exempt,
                                     http::AsyncHandler next);
// Records every answer of next in the metrics: the pattern of the route that
// served the request (Request::pattern, or routes.Match for answers given
// before the route's handler), its method, the status and the time taken.
// A handler that fails by an exception is counted as the 500 the server
// answers in its place.
http::AsyncHandler record_requests(const RequestMetrics& metrics, const http::Router& routes,
                                   http::AsyncHandler next);

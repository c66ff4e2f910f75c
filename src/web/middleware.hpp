#pragma once
// The wrappers every request passes before the route table, coroutines like
// the handlers they wrap.
#include <functional>

#include "http/handler.hpp"
#include "http/router.hpp"
#include "ops/request_metrics.hpp"

namespace web {

// Each is an object that keeps what it was given and whose call is the
// coroutine: the handler that holds it lives in the route chain for as long
// as the server runs, so the references outlast every request.

// Writes one log line per request: remote address, protocol, method, URL;
// none for the requests for which quiet is true (health probes). The value
// of a query parameter "token" (a password reset link's secret) is written
// as REDACTED.
struct log_request {
  std::function<bool(const http::Request&)> quiet;
  http::AsyncHandler next;
  boost::asio::awaitable<void> operator()(http::ResponseWriter& w, http::Request& r) const;
};

// Sets X-XSS-Protection, X-Frame-Options, X-Content-Type-Options (nosniff:
// a page is never read as another type) and Referrer-Policy (same-origin:
// other sites never learn which page linked to them) on every response, and
// with hsts (the site is reached over HTTPS only) Strict-Transport-Security.
struct secure_headers {
  http::AsyncHandler next;
  bool hsts = false;
  boost::asio::awaitable<void> operator()(http::ResponseWriter& w, http::Request& r) const;
};

// Marks next's answers Cache-Control: no-store: a private page (the account,
// recovery codes, a reset link's form) is kept by no cache, shared or the
// browser's own, for whoever uses the computer next.
struct no_store {
  http::AsyncHandler next;
  boost::asio::awaitable<void> operator()(http::ResponseWriter& w, http::Request& r) const;
};

// Answers 403 (and logs one line) to a request that may change something (any
// method but GET, HEAD and OPTIONS) when the browser that sent it says another
// site's page made it: a Sec-Fetch-Site other than same-origin or none, or,
// without that header, an Origin that is "null" or names another host or port
// than Host. Requests without either header (clients that are not browsers)
// pass, and so does every request whose route takes posts from other sites
// (http::RouteOptions::cross_site).
struct refuse_cross_site {
  http::AsyncHandler next;
  boost::asio::awaitable<void> operator()(http::ResponseWriter& w, http::Request& r) const;
};

// Records every answer of next in the metrics: the pattern of the route the
// path leads to (Request::pattern), its method, the status and the time
// taken. A handler that fails by an exception is counted as the 500 the
// server answers in its place.
struct record_requests {
  const ops::RequestMetrics& metrics;
  http::AsyncHandler next;
  boost::asio::awaitable<void> operator()(http::ResponseWriter& w, http::Request& r) const;
};

}  // namespace web

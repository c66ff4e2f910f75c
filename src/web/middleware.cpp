#include "web/middleware.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "http/origin.hpp"
#include "http/reply.hpp"
#include "http/url.hpp"
#include "log/log.hpp"

namespace web {

namespace {

// Methods that only read: a link or an image from another site may send them.
bool IsSafeMethod(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

// Where a browser says the request came from when that is another site, for
// the log line; nullopt when it came from this site or from no browser.
std::optional<std::string> CrossSiteSource(const http::Request& r) {
  const std::string origin = r.headers.Get("Origin");
  // Sec-Fetch-Site is the browser's own verdict; older browsers send only Origin.
  if (r.headers.Has("Sec-Fetch-Site")) {
    const std::string site = r.headers.Get("Sec-Fetch-Site");
    if (site == "same-origin" || site == "none") return std::nullopt;
    return origin.empty() ? "Sec-Fetch-Site " + site : origin;
  }
  if (!r.headers.Has("Origin")) return std::nullopt;
  if (http::OriginMatchesHost(origin, r.headers.Get("Host"))) return std::nullopt;
  return origin;
}

// Query parameters whose values are secrets that the log must not keep.
bool IsSecretParameter(std::string_view name) {
  std::string spaced(name);
  for (char& c : spaced) c = c == '+' ? ' ' : c;
  return http::PercentDecode(spaced) == "token";
}

// The request target as the log writes it: secret values replaced.
std::string LoggedTarget(const http::Request& r) {
  const std::size_t mark = r.target.find('?');
  if (mark == std::string::npos) return r.target;
  std::string out = r.target.substr(0, mark + 1);
  std::string_view query = std::string_view(r.target).substr(mark + 1);
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && IsSecretParameter(pair.substr(0, eq)))
      out += std::string(pair.substr(0, eq + 1)) + "REDACTED";
    else
      out += pair;
    if (amp == std::string_view::npos) break;
    out += '&';
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Whether the route the path leads to takes posts from other sites.
bool TakesCrossSite(const http::Request& r) { return r.match.route && r.match.route->options.cross_site; }

void Record(const ops::RequestMetrics& metrics, const http::Request& r, int status,
            std::chrono::steady_clock::duration took) {
  // Labelled by the route the path leads to, whoever answered (a redirect,
  // a refusal, the route's handler). A route over a subtree that answers 404
  // for a path below it ("/" for any unknown page) gave the not-found answer.
  std::string_view route = r.pattern;
  if (status == 404 && route != r.path) route = {};
  metrics.Record(route, r.method, status, took);
}

}  // namespace

using boost::asio::awaitable;

awaitable<void> log_request::operator()(http::ResponseWriter& w, http::Request& r) const {
  if (!quiet(r)) logging::Print(r.remote_addr + " - " + r.proto + " " + r.method + " " + LoggedTarget(r));
  co_await next(w, r);
}

awaitable<void> secure_headers::operator()(http::ResponseWriter& w, http::Request& r) const {
  w.header().Set("X-XSS-Protection", "1; mode=block");
  w.header().Set("X-Frame-Options", "deny");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.header().Set("Referrer-Policy", "same-origin");
  // Two years: browsers then never try plain HTTP, where a cookie would travel in clear.
  if (hsts) w.header().Set("Strict-Transport-Security", "max-age=63072000");
  co_await next(w, r);
}

awaitable<void> no_store::operator()(http::ResponseWriter& w, http::Request& r) const {
  w.header().Set("Cache-Control", "no-store");
  co_await next(w, r);
}

awaitable<void> refuse_cross_site::operator()(http::ResponseWriter& w, http::Request& r) const {
  if (!IsSafeMethod(r.method) && !TakesCrossSite(r)) {
    if (auto source = CrossSiteSource(r)) {
      logging::Print("Refused cross-site " + r.method + " " + LoggedTarget(r) + " from " + *source);
      http::Error(w, "403 Forbidden: cross-site request refused", 403);
      co_return;
    }
  }
  co_await next(w, r);
}

awaitable<void> record_requests::operator()(http::ResponseWriter& w, http::Request& r) const {
  const auto start = std::chrono::steady_clock::now();
  try {
    co_await next(w, r);
  } catch (...) {
    // Counted as the 500 the server answers in its place.
    Record(metrics, r, 500, std::chrono::steady_clock::now() - start);
    throw;
  }
  Record(metrics, r, w.status(), std::chrono::steady_clock::now() - start);
}

}  // namespace web

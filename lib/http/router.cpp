#include "http/router.hpp"

#include <memory>

#include "http/reply.hpp"
#include "http/url.hpp"

namespace http {
namespace {

// Splits "/a/b/" into {"a","b",""}: the trailing empty segment marks a slash.
// An empty path (an absolute-form target without one, "http://host") has the
// segments of "/".
std::vector<std::string> Segments(const std::string& raw_path, bool decode) {
  std::vector<std::string> out;
  size_t i = raw_path.empty() ? 0 : 1;  // skip the leading '/'
  while (true) {
    size_t j = raw_path.find('/', i);
    std::string seg = raw_path.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (decode) {
      auto d = PercentDecode(seg);
      seg = d ? *d : seg;
    }
    out.push_back(std::move(seg));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

}  // namespace

void Router::Handle(std::string pattern, AsyncHandler handler, RouteOptions options) {
  auto r = std::make_unique<Route>();
  r->subtree = !pattern.empty() && pattern.back() == '/';
  r->segments = Segments(pattern, false);
  if (r->subtree) r->segments.pop_back();  // the trailing "" of "/static/"
  r->pattern = std::move(pattern);
  r->handler = std::move(handler);
  r->options = options;
  routes_.push_back(std::move(r));
}

RouteMatch Router::Find(const std::string& raw_path) const {
  std::vector<std::string> segs = Segments(raw_path, true);
  const Route* best = nullptr;
  size_t best_len = 0;
  bool slash_candidate = false;
  for (const auto& entry : routes_) {
    const Route& route = *entry;
    const auto& ps = route.segments;
    if (route.subtree) {
      // "/" has no segments of its own and takes everything.
      bool root = ps.size() == 1 && ps[0].empty();
      size_t need = root ? 0 : ps.size();
      bool prefix = root || segs.size() > need;
      for (size_t k = 0; prefix && k < need; ++k) prefix = segs[k] == ps[k];
      if (prefix && route.pattern.size() > best_len) {
        best = &route;
        best_len = route.pattern.size();
      }
      // "/static" matches nothing exactly but "/static/" exists.
      if (!root && segs.size() == need) {
        bool same = true;
        for (size_t k = 0; same && k < need; ++k) same = segs[k] == ps[k];
        if (same) slash_candidate = true;
      }
    } else if (segs == ps && route.pattern.size() + 1 > best_len) {
      best = &route;
      best_len = route.pattern.size() + 1;  // an exact match beats a subtree of equal text
    }
  }
  // An exact route for the path itself wins over the slash redirect.
  return {.route = best, .redirect_slash = slash_candidate && !(best && !best->subtree)};
}

void Router::Match(Request& r) const {
  r.match = Find(r.raw_path);
  r.pattern = r.match.route ? std::string_view(r.match.route->pattern) : std::string_view();
}

namespace {

boost::asio::awaitable<void> MatchThen(const Router& router, const AsyncHandler& next, ResponseWriter& w,
                                       Request& r) {
  router.Match(r);
  co_await next(w, r);
}

}  // namespace

AsyncHandler Router::Matching(AsyncHandler next) const {
  return
      [this, next = std::move(next)](ResponseWriter& w, Request& r) { return MatchThen(*this, next, w, r); };
}

AsyncHandler Router::Dispatching() const {
  return [this](ResponseWriter& w, Request& r) { return Dispatch(w, r); };
}

std::vector<std::string> Router::Patterns() const {
  std::vector<std::string> out;
  for (const auto& route : routes_) out.push_back(route->pattern);
  return out;
}

boost::asio::awaitable<void> Router::Dispatch(ResponseWriter& w, Request& r) const {
  if (r.raw_path == "*") {  // "OPTIONS *" and the like name no resource
    Error(w, "400 Bad Request", 400);
    co_return;
  }
  std::string clean = CanonicalPath(r.raw_path);
  if (clean != r.raw_path || r.match.redirect_slash) {
    if (clean == r.raw_path) clean += '/';
    const std::string to = SameSiteLocation(clean);
    Redirect(w, r, r.has_query ? to + "?" + r.query : to, 301);
    co_return;
  }
  if (!r.match.route) {
    NotFound(w);
    co_return;
  }
  co_await r.match.route->handler(w, r);
}

}  // namespace http

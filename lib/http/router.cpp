#include "http/router.hpp"

#include <stdexcept>

#include "http/reply.hpp"
#include "http/url.hpp"
#include "offload/workers.hpp"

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

void Router::Handle(std::string pattern, Handler handler, RouteOptions options) {
  Route r;
  r.subtree = !pattern.empty() && pattern.back() == '/';
  r.segments = Segments(pattern, false);
  if (r.subtree) r.segments.pop_back();  // the trailing "" of "/static/"
  r.pattern = std::move(pattern);
  r.handler = std::move(handler);
  r.runs_inline = std::move(options.runs_inline);
  routes_.push_back(std::move(r));
}

void Router::HandleAsync(std::string pattern, AsyncHandler handler) {
  Handle(std::move(pattern), nullptr);
  routes_.back().async_handler = std::move(handler);
}

Router::Found Router::Find(const std::string& raw_path) const {
  std::vector<std::string> segs = Segments(raw_path, true);
  const Route* best = nullptr;
  size_t best_len = 0;
  bool slash_candidate = false;
  for (const Route& route : routes_) {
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

RouteMatch Router::Match(const std::string& raw_path) const {
  Found found = Find(raw_path);
  return {.pattern = found.route ? found.route->pattern : std::string(),
          .redirect_slash = found.redirect_slash};
}

std::vector<std::string> Router::Patterns() const {
  std::vector<std::string> out;
  for (const Route& route : routes_) out.push_back(route.pattern);
  return out;
}

bool Router::RunsInline(const Request& r) const {
  if (r.raw_path == "*" || CanonicalPath(r.raw_path) != r.raw_path) return false;
  Found found = Find(r.raw_path);
  return found.route && !found.redirect_slash && !found.route->async_handler && found.route->runs_inline(r);
}

const Router::Route* Router::Dispatch(ResponseWriter& w, Request& r) const {
  if (r.raw_path == "*") {  // "OPTIONS *" and the like name no resource
    Error(w, "400 Bad Request", 400);
    return nullptr;
  }
  std::string clean = CanonicalPath(r.raw_path);
  if (clean != r.raw_path) {
    Redirect(w, r, r.has_query ? clean + "?" + r.query : clean, 301);
    return nullptr;
  }
  Found found = Find(r.raw_path);
  if (found.redirect_slash) {
    std::string to = r.raw_path + "/";
    Redirect(w, r, r.has_query ? to + "?" + r.query : to, 301);
    return nullptr;
  }
  if (!found.route) {
    NotFound(w);
    return nullptr;
  }
  r.pattern = found.route->pattern;
  return found.route;
}

void Router::Serve(ResponseWriter& w, Request& r) const {
  const Route* route = Dispatch(w, r);
  if (!route) return;
  if (route->async_handler) throw std::logic_error("route " + route->pattern + " is served by a coroutine");
  route->handler(w, r);
}

boost::asio::awaitable<void> Router::ServeAsync(ResponseWriter& w, Request& r, Workers& workers) const {
  const Route* route = Dispatch(w, r);
  if (!route) co_return;
  if (route->async_handler) {
    co_await route->async_handler(w, r);
  } else if (route->runs_inline(r)) {
    route->handler(w, r);
  } else {
    co_await workers.Run([&] { route->handler(w, r); });
  }
}

}  // namespace http

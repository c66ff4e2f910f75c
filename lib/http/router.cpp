#include "http/router.hpp"

#include "http/reply.hpp"
#include "http/url.hpp"

namespace http {
namespace {

// Splits "/a/b/" into {"a","b",""}: the trailing empty segment marks a slash.
std::vector<std::string> Segments(const std::string& raw_path, bool decode) {
  std::vector<std::string> out;
  size_t i = 1;  // skip the leading '/'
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

void Router::Handle(std::string pattern, Handler handler) {
  Route r;
  r.subtree = !pattern.empty() && pattern.back() == '/';
  r.segments = Segments(pattern, false);
  if (r.subtree) r.segments.pop_back();  // the trailing "" of "/static/"
  r.pattern = std::move(pattern);
  r.handler = std::move(handler);
  routes_.push_back(std::move(r));
}

const Router::Route* Router::Find(const std::string& raw_path, bool& redirect_slash) const {
  redirect_slash = false;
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
  redirect_slash = slash_candidate && !(best && !best->subtree);
  return best;
}

std::string Router::Match(const std::string& raw_path, bool& redirect_slash) const {
  const Route* r = Find(raw_path, redirect_slash);
  return r ? r->pattern : std::string();
}

void Router::Serve(ResponseWriter& w, Request& r) const {
  if (r.raw_path == "*") {  // "OPTIONS *" and the like name no resource
    Error(w, "400 Bad Request", 400);
    return;
  }
  std::string clean = CanonicalPath(r.raw_path);
  if (clean != r.raw_path) {
    Redirect(w, r, r.has_query ? clean + "?" + r.query : clean, 301);
    return;
  }
  bool redirect_slash = false;
  const Route* route = Find(r.raw_path, redirect_slash);
  if (redirect_slash) {
    std::string to = r.raw_path + "/";
    Redirect(w, r, r.has_query ? to + "?" + r.query : to, 301);
    return;
  }
  if (!route) {
    NotFound(w);
    return;
  }
  route->handler(w, r);
}

}  // namespace http

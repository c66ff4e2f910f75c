/*
 * Writes ready-made answers through a ResponseWriter: a plain-text message or a redirect. Both set
 * their headers first and then write the status, since the writer freezes its headers at that
 * point, and a body comes last. A redirect first resolves its location against the request path,
 * unless the location names a scheme or host of its own.
 */
#include "http/reply.hpp"

#include <string>

#include "http/status.hpp"
#include "http/url.hpp"

namespace http {

void PlainText(ResponseWriter& w, std::string_view text, int status) {
  // A length set earlier by a handler would describe another body.
  w.header().Del("Content-Length");
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body.push_back('\n');
  w.Write(body);
}

void NotFound(ResponseWriter& w) { Error(w, "404 page not found", 404); }

namespace {

// True when a colon follows a letter and then any letters, digits, +, - or dots: mailto:x passes,
// while a/b:c stops at the slash.
bool HasScheme(std::string_view url) {
  for (size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return i > 0;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool later = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && later)) return false;
  }
  return false;
}

// A relative location becomes a site path, resolved against the request path
// and cleaned, keeping a trailing slash (and any query) as given.
std::string ResolveAgainst(const Request& r, std::string_view url) {
  if (HasScheme(url) || url.starts_with("//")) return std::string(url);
  std::string_view query;
  // The query is cut off so that path cleaning cannot touch slashes or dots in it.
  if (size_t q = url.find('?'); q != std::string_view::npos) {
    query = url.substr(q);
    url = url.substr(0, q);
  }
  std::string target;
  if (!url.empty() && url.front() == '/') {
    target = std::string(url);
  } else {
    std::string old = r.path.empty() ? "/" : r.path;
    // For path /a/b and url c, old is cut to /a/ and the target is /a/c.
    target = old.substr(0, old.rfind('/') + 1) + std::string(url);
  }
  bool trailing = !target.empty() && target.back() == '/';
  target = CleanPath(target);
  if (trailing && target != "/") target.push_back('/');
  return target + std::string(query);
}

}  // namespace

void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int status) {
  std::string location = ResolveAgainst(r, url);
  w.header().Set("Location", location);
  if (r.method == "GET" || r.method == "HEAD") {
    if (!w.header().Has("Content-Type")) w.header().Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(status);
  if (r.method == "GET") {
    w.Write("<a href=\"" + HtmlEscape(location) + "\">" + std::string(StatusText(status)) + "</a>.\n\n");
  }
}

}  // namespace http

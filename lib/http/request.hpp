#pragma once
// One HTTP request as a handler sees it.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "http/headers.hpp"

namespace http {

// The error a handler sees when it reads a body that was larger than what the
// server (or the handler's own limit) accepts.
inline const err::Error ErrBodyTooLarge{err::Code::kResourceExhausted, "http: request body too large"};

struct Route;  // an entry of the route table (http/router.hpp)

struct RouteMatch {
  const Route* route = nullptr;  // the longest matching route; null when none
  bool redirect_slash = false;   // only "path/" exists, as a subtree pattern
};

class Request {
 public:
  std::string method;      // as sent, case kept
  std::string target;      // the request target as sent ("/a%20b?x=1", "http://h/p")
  std::string raw_path;    // path in its escaped form, as sent
  std::string path;        // raw_path percent-decoded
  std::string query;       // what follows '?', as sent, without the '?'
  bool has_query = false;  // a '?' was present (possibly with nothing after it)
  std::string proto;       // "HTTP/1.1" or "HTTP/1.0"
  Headers headers;
  std::string remote_addr;  // peer "address:port" as the server sees it
  // The route the path leads to, matched once when the request arrives
  // (Router::Match), for the middleware and the router's dispatch alike.
  RouteMatch match;
  // That route's pattern, "" when no route matches. Points into the router.
  std::string_view pattern;

  // Body as received; body_too_large is set when the server stopped reading it
  // at its own cap (the connection is then closed after the answer).
  std::string body;
  bool body_too_large = false;

  // The body when it is at most limit bytes, else ErrBodyTooLarge.
  err::Result<std::string_view> ReadBody(size_t limit) const {
    if (body_too_large || body.size() > limit) return err::Fail(ErrBodyTooLarge);
    return std::string_view(body);
  }

  // A value that lives as long as this request, one per key; default-made on first use.
  // Middleware and libraries use it to share work within a request (the decoded session).
  template <class T>
  T& Local(const void* key) {
    auto& slot = locals_[key];
    if (!slot) slot = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
    return *static_cast<T*>(slot.get());
  }

 private:
  std::map<const void*, std::shared_ptr<void>> locals_;
};

}  // namespace http

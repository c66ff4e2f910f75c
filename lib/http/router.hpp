#pragma once
// The route table. Patterns ending in '/' match their whole subtree, others
// match exactly; the longest matching pattern wins. Paths are cleaned first
// (a request for an unclean path is redirected, 301, query kept) and compared
// segment by segment after percent-decoding. Method and Host play no part.
// Each route also says whether its handler may run on the I/O thread.
//
// Routes are sync (Handle) or async (HandleAsync) and the table serves either
// way. Serve, the sync entry, calls sync handlers where it is called (the
// server decides the thread with RunsInline) and cannot serve an async route.
// ServeAsync, the async entry for a server's AsyncHandler, awaits async
// handlers on the I/O thread and runs each sync handler there or on the
// workers, as its route's runs_inline says. The router's own answers
// (redirects, 404) are the same either way.
#include <concepts>
#include <functional>
#include <string>
#include <vector>

#include "http/handler.hpp"

namespace http {

// Whether a route's handler may run on the I/O thread that read the request
// instead of waiting for a worker: only handlers that never block (files from
// the page cache, pages that need neither the database nor Stripe) may.
// Never by default; `true` for every request of the route; or a predicate
// over the request.
class InlinePolicy {
 public:
  InlinePolicy(bool always = false) : always_(always) {}
  template <class Predicate>
  requires std::predicate<const Predicate&, const Request&> InlinePolicy(Predicate when)
      : when_(std::move(when)) {}

  bool operator()(const Request& r) const { return always_ || (when_ && when_(r)); }

 private:
  bool always_ = false;
  std::function<bool(const Request&)> when_;
};

struct RouteOptions {
  InlinePolicy runs_inline;
};

// The route a path leads to.
struct RouteMatch {
  std::string pattern;          // "" when no route serves the path
  bool redirect_slash = false;  // only "path/" exists, as a subtree pattern
};

class Router {
 public:
  void Handle(std::string pattern, Handler handler, RouteOptions options = {});
  // A coroutine handler runs on the I/O thread whatever the options say.
  void HandleAsync(std::string pattern, AsyncHandler handler);

  // Both set r.pattern to the route's pattern before calling its handler.
  // Serve throws std::logic_error for an async route (the server answers 500).
  void Serve(ResponseWriter& w, Request& r) const;
  // The workers must outlive the awaitable; so must the router.
  [[nodiscard]] boost::asio::awaitable<void> ServeAsync(ResponseWriter& w, Request& r,
                                                        Workers& workers) const;

  // The route that would serve a (clean, escaped) path.
  RouteMatch Match(const std::string& raw_path) const;

  // The patterns, in the order they were added.
  std::vector<std::string> Patterns() const;

  // Whether the sync handler that will serve r may run on the I/O thread. The
  // router's own answers (redirects, 404) go to the workers like any request
  // without an inline route; so do async routes, which Serve refuses.
  bool RunsInline(const Request& r) const;

 private:
  struct Route {
    std::string pattern;
    std::vector<std::string> segments;  // decoded pattern segments
    bool subtree = false;
    Handler handler;  // or:
    AsyncHandler async_handler;
    InlinePolicy runs_inline;
  };
  struct Found {
    const Route* route = nullptr;  // the longest matching route, if any
    bool redirect_slash = false;
  };
  Found Find(const std::string& raw_path) const;
  // The route that serves r, with r.pattern set; or null when the router
  // answered by itself.
  const Route* Dispatch(ResponseWriter& w, Request& r) const;
  std::vector<Route> routes_;
};

}  // namespace http

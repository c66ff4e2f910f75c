#pragma once
// The route table. Patterns ending in '/' match their whole subtree, others
// match exactly; the longest matching pattern wins. Paths are cleaned first
// (a request for an unclean path is redirected, 301, query kept) and compared
// segment by segment after percent-decoding. Method and Host play no part.
//
// A request is matched once, when it arrives (Match, or the handler that
// Matching makes): the middleware then reads the match from the request (its
// pattern, its route's options) and Dispatch serves by it, with the router's
// own answers (redirects, 404) or the route's handler.
#include <memory>
#include <string>
#include <vector>

#include "http/handler.hpp"

namespace http {

struct RouteOptions {
  // Posts from other sites' pages are accepted: deliveries that carry their
  // own proof (a signature), or routes that change nothing.
  bool cross_site = false;
};

struct Route {
  std::string pattern;
  std::vector<std::string> segments;  // decoded pattern segments
  bool subtree = false;
  AsyncHandler handler;
  RouteOptions options;
};

class Router {
 public:
  void Handle(std::string pattern, AsyncHandler handler, RouteOptions options = {});

  // Sets r.match and r.pattern from r.raw_path.
  void Match(Request& r) const;
  // Calls Match, then next; the router must outlive the handler returned.
  AsyncHandler Matching(AsyncHandler next) const;
  // Serves a matched request: the router's own answer, or the route's handler.
  [[nodiscard]] boost::asio::awaitable<void> Dispatch(ResponseWriter& w, Request& r) const;
  // Dispatch as a handler, the last of a chain that Matching begins; the
  // router must outlive it.
  AsyncHandler Dispatching() const;

  // The route that would serve a (clean, escaped) path.
  RouteMatch Find(const std::string& raw_path) const;

  // The patterns, in the order they were added.
  std::vector<std::string> Patterns() const;

 private:
  // Routes are never added while serving, but the vector may grow while the
  // table is built: matches point into nodes that stay where they are.
  std::vector<std::unique_ptr<Route>> routes_;
};

}  // namespace http

#pragma once
// The route table. Patterns ending in '/' match their whole subtree, others
// match exactly; the longest matching pattern wins. Paths are cleaned first
// (a request for an unclean path is redirected, 301, query kept) and compared
// segment by segment after percent-decoding. Method and Host play no part.
#include <string>
#include <vector>

#include "http/handler.hpp"

namespace http {

class Router {
 public:
  void Handle(std::string pattern, Handler handler);
  void Serve(ResponseWriter& w, Request& r) const;

  // The pattern that would serve a (clean, escaped) path, or "" when none.
  // Sets redirect_slash when only "path/" exists as a subtree pattern.
  std::string Match(const std::string& raw_path, bool& redirect_slash) const;

 private:
  struct Route {
    std::string pattern;
    std::vector<std::string> segments;  // decoded pattern segments
    bool subtree = false;
    Handler handler;
  };
  const Route* Find(const std::string& raw_path, bool& redirect_slash) const;
  std::vector<Route> routes_;
};

}  // namespace http

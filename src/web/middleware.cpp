#include "middleware.hpp"

#include "handlers.hpp"
#include "http/reply.hpp"
#include "log/log.hpp"

http::Handler log_request(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    logging::Print(r.remote_addr + " - " + r.proto + " " + r.method + " " + r.target);
    next(w, r);
  };
}

http::Handler secure_headers(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    w.header().Set("X-XSS-Protection", "1; mode=block");
    w.header().Set("X-Frame-Options", "deny");
    next(w, r);
  };
}

http::Handler require_authenticated_user(const App& app, http::Handler next) {
  return [&app, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (authenticated_user(app, w, r) == 0) {
      http::Redirect(w, r, "/login", 303);
      return;
    }
    next(w, r);
  };
}

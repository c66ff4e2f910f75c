#include "web/middleware.hpp"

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

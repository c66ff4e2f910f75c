#include "handlers.hpp"

#include "http/fileserver.hpp"
#include "http/reply.hpp"

void favicon(const App&, http::ResponseWriter& w, http::Request& r) { http::ServeFile(w, r, "favicon.ico"); }

void home(const App&, http::ResponseWriter& w, http::Request& r) {
  if (r.path != "/") {
    http::NotFound(w);
    return;
  }
}

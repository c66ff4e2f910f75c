// Start-up: settings, the process-wide objects, the route table, serving.
#include <cstdlib>
#include <string>
#include <vector>

#include "app.hpp"
#include "flags/flags.hpp"
#include "handlers.hpp"
#include "http/fileserver.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "middleware.hpp"

namespace {

// Unset and empty variables both come back as "". The null test is needed because a std::string
// can't be built from a null pointer.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  flags::FlagSet command_line(argc > 0 ? argv[0] : "server");
  // These are references into the flag set, so they show the parsed values only after ParseOrExit
  // has run.
  std::string& addr = command_line.String("addr", "127.0.0.1:8080", "HTTP network addr");
  std::string& prodaddr = command_line.String("prodaddr", "127.0.0.1:4000", "HTTP network addr");
  bool& production = command_line.Bool("production", false, "Whether to use production port and TLS");
  // Skips the program name: with argc 3 two arguments are passed, and with argc 0 the range is
  // empty.
  command_line.ParseOrExit(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));

  logging::Print("Hello, Sailor!");

  App app;
  app.billing_return_url = Env("BILLING_RETURN_URL");
  app.webhook_secret = Env("STRIPE_WEBHOOK_SECRET");

  // Adapts a plain handler function to the router's signature. The handler pointer is copied but
  // app is held by reference, so app must outlive the routes.
  auto bind = [&app](void (*handler)(const App&, http::ResponseWriter&, http::Request&)) {
    return http::Handler([&app, handler](http::ResponseWriter& w, http::Request& r) { handler(app, w, r); });
  };
  http::Router routes;
  routes.Handle("/static/", http::StripPrefix("/static/", http::FileServer("static")));
  routes.Handle("/favicon.ico", bind(favicon));
  // home itself answers 404 for paths other than "/".
  routes.Handle("/", bind(home));

  const std::string& listen = production ? prodaddr : addr;
  // log_request is outermost, then secure_headers, then the router, which is captured by
  // reference.
  http::Handler chain = log_request(secure_headers(
      [&routes](http::ResponseWriter& w, http::Request& r) { routes.Serve(w, r); }));

  err::Error failure = http::ListenAndServe(listen, chain);
  logging::Fatal(failure.text());
}

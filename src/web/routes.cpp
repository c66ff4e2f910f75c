#include "web/routes.hpp"

#include "http/fileserver.hpp"
#include "ops/probes.hpp"
#include "web/handlers.hpp"
#include "web/middleware.hpp"
#include "web/signin/visitor.hpp"

namespace web {

namespace {

using PageHandler = store::Awaitable<void> (*)(const App&, http::ResponseWriter&, http::Request&);

}  // namespace

http::Router SiteRoutes(const App& app, ops::Readiness& readiness, offload::Workers& workers) {
  auto route = [&app](PageHandler handler) {
    return http::AsyncHandler(
        [&app, handler](http::ResponseWriter& w, http::Request& r) { return handler(app, w, r); });
  };
  auto gated = [&app, &route](PageHandler handler) {
    return require_authenticated_user(app, route(handler));
  };
  // Pages that show a player's own data or secrets.
  auto private_page = [](http::AsyncHandler handler) { return no_store{std::move(handler)}; };
  // Stripe's servers deliver to the webhook from elsewhere (each delivery
  // signed), and files change nothing: both take posts from other sites.
  const http::RouteOptions cross_site{.cross_site = true};

  http::Router routes;
  routes.Handle("/static/", http::StripPrefix("/static/", http::FileServer("static")), cross_site);
  routes.Handle("/favicon.ico", route(favicon));
  routes.Handle("/", route(home));
  routes.Handle("/login", route(login));
  routes.Handle("/logout", route(logout));
  routes.Handle("/register", route(register_));
  routes.Handle("/account", private_page(gated(account)));
  routes.Handle("/forgot", route(forgot));
  routes.Handle("/reset", private_page(route(reset)));
  routes.Handle("/changepassword", private_page(gated(changepassword)));
  routes.Handle("/logouteverywhere", gated(logouteverywhere));
  routes.Handle("/twofactor", private_page(gated(twofactor)));
  routes.Handle("/twofactoroff", private_page(gated(twofactoroff)));
  routes.Handle("/twofactorcodes", private_page(gated(twofactorcodes)));
  routes.Handle("/logincode", private_page(route(logincode)));
  routes.Handle("/deleteaccount", gated(deleteaccount));
  routes.Handle("/subscribe", gated(subscribe_stripe));
  routes.Handle("/managebilling", gated(managebilling));
  routes.Handle("/webhook", route(webhooks), cross_site);
  routes.Handle("/healthz", ops::healthz());
  routes.Handle("/readyz", ops::readyz(readiness, workers));
  return routes;
}

http::AsyncHandler RequestChain(const http::Router& routes, const ops::RequestMetrics& metrics, bool hsts) {
  const auto is_probe = [](const http::Request& r) { return r.path == "/healthz" || r.path == "/readyz"; };
  return routes.Matching(record_requests(
      metrics, log_request(is_probe, secure_headers(refuse_cross_site(routes.Dispatching()), hsts))));
}

}  // namespace web

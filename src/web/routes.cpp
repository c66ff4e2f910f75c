/*
 * Joins each path to its handler and builds the chain a request runs through before it. Route
 * binds a feature's needs to a plain function; SiteRoutes then wraps the result from the inside
 * out, first in the sign-in gate, then in no_store, where the page asks for them. RequestChain
 * takes the finished table and puts its matching outermost and its dispatch innermost, so the
 * steps between run with the route already chosen.
 */
#include "web/routes.hpp"

#include "http/fileserver.hpp"
#include "ops/probes.hpp"
#include "web/account/account_page.hpp"
#include "web/middleware.hpp"
#include "web/signin/visitor.hpp"

namespace web {

namespace {

// A plain function pointer, so a handler has no state of its own. Route deduces Needs from both of
// its arguments, so a handler paired with another feature's needs does not compile.
template <class Needs>
using Handler = store::Awaitable<void> (*)(const Needs&, http::ResponseWriter&, http::Request&);

// The handler, handed what its feature needs.
template <class Needs>
http::AsyncHandler Route(const Needs& needs, Handler<Needs> handler) {
  // The lambda is no coroutine itself: it passes on the handler's awaitable. The handler's
  // references therefore name the feature's needs, the writer and the request, not anything stored
  // in the lambda.
  return [&needs, handler](http::ResponseWriter& w, http::Request& r) { return handler(needs, w, r); };
}

}  // namespace

http::Router SiteRoutes(const Features& f, ops::Readiness& readiness, offload::Workers& workers) {
  // Only for a signed-in visitor; the gate's statement also reads the parts
  // of the page the handler shows.
  auto gated = [&f](http::AsyncHandler handler, store::PageReads reads = {}) {
    return http::AsyncHandler(require_authenticated_user{f.visitors, std::move(handler), reads});
  };
  // Pages that show a player's own data or secrets.
  auto private_page = [](http::AsyncHandler handler) { return no_store{std::move(handler)}; };
  // Stripe's servers deliver to the webhook from elsewhere (each delivery
  // signed), and files change nothing: both take posts from other sites.
  const http::RouteOptions cross_site{.cross_site = true};

  http::Router routes;
  // The prefix is taken off first: a request for /static/a.css asks for a.css under the directory
  // static.
  routes.Handle("/static/", http::StripPrefix("/static/", http::FileServer("static")), cross_site);
  routes.Handle("/favicon.ico", Route(f.signin, favicon));
  routes.Handle("/", Route(f.signin, home));
  routes.Handle("/login", Route(f.signin, login));
  routes.Handle("/logout", Route(f.signin, logout));
  routes.Handle("/register", Route(f.signin, register_));
  // no_store goes outside the gate, so an answer the gate gives by itself passes through it too.
  routes.Handle("/account",
                private_page(gated(Route(f.account, account), AccountPageReads(f.account.account_page))));
  routes.Handle("/account/export", private_page(gated(Route(f.account, accountexport))));
  routes.Handle("/forgot", Route(f.password, forgot));
  // No gate: whoever opens the link from the mail has the token but need not be signed in.
  routes.Handle("/reset", private_page(Route(f.password, reset)));
  routes.Handle("/changepassword", private_page(gated(Route(f.password, changepassword))));
  routes.Handle("/endsession", gated(Route(f.account, endsession)));
  routes.Handle("/verify", private_page(Route(f.email, verify)));
  routes.Handle("/verifyagain", private_page(gated(Route(f.email, verifyagain))));
  routes.Handle("/changeemail", private_page(gated(Route(f.email, changeemail))));
  routes.Handle("/cancelemailchange", gated(Route(f.email, cancelemailchange)));
  routes.Handle("/changenames", private_page(gated(Route(f.email, changenames))));
  routes.Handle("/logouteverywhere", gated(Route(f.account, logouteverywhere)));
  routes.Handle("/twofactor", private_page(gated(Route(f.two_factor, twofactor))));
  routes.Handle("/twofactoroff", private_page(gated(Route(f.two_factor, twofactoroff))));
  routes.Handle("/twofactorcodes", private_page(gated(Route(f.two_factor, twofactorcodes))));
  // No gate here either: between the password and the code the browser holds only a pending entry,
  // so the gate would turn it away.
  routes.Handle("/logincode", private_page(Route(f.two_factor, logincode)));
  routes.Handle("/deleteaccount", gated(Route(f.account, deleteaccount)));
  routes.Handle("/subscribe", gated(Route(f.subscription, subscribe_stripe)));
  routes.Handle("/managebilling", gated(Route(f.subscription, managebilling)));
  routes.Handle("/passkeys/register/options", private_page(gated(Route(f.passkeys, passkeyregisteroptions))));
  routes.Handle("/passkeys/register", private_page(gated(Route(f.passkeys, passkeyregister))));
  routes.Handle("/passkeys/signin/options", private_page(Route(f.passkeys, passkeysigninoptions)));
  routes.Handle("/passkeys/signin", private_page(Route(f.passkeys, passkeysignin)));
  routes.Handle("/passkeys/remove", private_page(gated(Route(f.passkeys, passkeyremove))));
  routes.Handle("/passkeys/rename", private_page(gated(Route(f.passkeys, passkeyrename))));
  routes.Handle("/webhook", Route(f.webhook, webhooks), cross_site);
  routes.Handle("/healthz", ops::healthz());
  routes.Handle("/readyz", ops::readyz(readiness, workers));
  return routes;
}

http::AsyncHandler RequestChain(const http::Router& routes, const ops::RequestMetrics& metrics, bool hsts) {
  // These must stay the paths SiteRoutes gives the probes; one registered under another path would
  // no longer be recognised here.
  const auto is_probe = [](const http::Request& r) { return r.path == "/healthz" || r.path == "/readyz"; };
  // The refusal of cross-site posts is innermost before the dispatch, so a refused request still
  // gets the security headers, a log line and its place in the metrics.
  return routes.Matching(record_requests(
      metrics, log_request(is_probe, secure_headers(refuse_cross_site(routes.Dispatching()), hsts))));
}

}  // namespace web

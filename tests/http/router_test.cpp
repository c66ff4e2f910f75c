#include <utility>  // before Asio (Boost 1.74)

#include "http/router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "http/url.hpp"
#include "offload/workers.hpp"

namespace {

http::Router SiteRoutes() {
  http::Router r;
  for (const char* p : {"/static/", "/favicon.ico", "/", "/login", "/logout", "/register", "/account",
                        "/deleteaccount", "/subscribe", "/managebilling", "/webhook"})
    r.Handle(p, [](http::ResponseWriter&, http::Request&) {});
  return r;
}

TEST(Router, LongestPatternWinsAfterDecoding) {
  http::Router r = SiteRoutes();
  struct Case {
    const char* path;
    const char* pattern;
    bool redirect;
  } cases[] = {
      {"/", "/", false},
      {"/login", "/login", false},
      {"/login/", "/", false},  // not redirected: falls to the root subtree
      {"/log%69n", "/login", false},
      {"/static/css/a.css", "/static/", false},
      {"/static/", "/static/", false},
      {"/st%61tic/a.css", "/static/", false},
      {"/static%2Fa.css", "/", false},  // an escaped slash is part of one segment
      {"/static", "/", true},
      {"/nothing", "/", false},
      {"/favicon.ico", "/favicon.ico", false},
      {"/account/x", "/", false},
      {"", "/", false},  // "GET http://host HTTP/1.1" names no path
  };
  for (const auto& c : cases) {
    http::RouteMatch match = r.Match(c.path);
    EXPECT_EQ(match.pattern, c.pattern) << c.path;
    EXPECT_EQ(match.redirect_slash, c.redirect) << c.path;
  }
}

http::Request Parse(const std::string& target, const std::string& method = "GET") {
  http::Request req;
  auto t = http::ParseTarget(target);
  req.method = method;
  req.target = target;
  req.raw_path = t->raw_path;
  req.path = t->path;
  req.query = t->query;
  req.has_query = t->has_query;
  return req;
}

http::ResponseWriter Serve(const http::Router& router, const std::string& target,
                           const std::string& method = "GET") {
  http::Request req = Parse(target, method);
  http::ResponseWriter w;
  router.Serve(w, req);
  return w;
}

TEST(Router, RedirectsUncleanPathsKeepingTheQuery) {
  http::Router r = SiteRoutes();
  auto w = Serve(r, "//account?x=1");
  EXPECT_EQ(w.status(), 301);
  EXPECT_EQ(w.sent_header().Get("Location"), "/account?x=1");

  w = Serve(r, "/static?v=2");
  EXPECT_EQ(w.status(), 301);
  EXPECT_EQ(w.sent_header().Get("Location"), "/static/?v=2");

  w = Serve(r, "/a/../login", "POST");
  EXPECT_EQ(w.status(), 301);
  EXPECT_EQ(w.sent_header().Get("Location"), "/login");
  EXPECT_FALSE(w.sent_header().Has("Content-Type"));  // no HTML body for a POST
}

// The handler (and whatever wraps the router) learns which route took the
// request; the router's own answers name none.
TEST(Router, ServeNamesTheRouteItHandsTheRequestTo) {
  http::Router r;
  std::string seen;
  for (const char* p : {"/static/", "/login"})
    r.Handle(p, [&seen](http::ResponseWriter&, http::Request& req) { seen = req.pattern; });
  const struct {
    const char* target;
    const char* pattern;
  } cases[] = {{"/static/a/b.css", "/static/"}, {"/login?x", "/login"}, {"/static", ""}, {"/nothing", ""}};
  for (const auto& c : cases) {
    seen.clear();
    http::Request req = Parse(c.target);
    http::ResponseWriter w;
    r.Serve(w, req);
    EXPECT_EQ(req.pattern, c.pattern) << c.target;
    EXPECT_EQ(seen, c.pattern) << c.target;
  }
}

TEST(Router, MethodPlaysNoPart) {
  http::Router r;
  std::string seen;
  r.Handle("/login", [&](http::ResponseWriter&, http::Request& req) { seen = req.method; });
  Serve(r, "/login", "PUT");
  EXPECT_EQ(seen, "PUT");
}

TEST(Router, RunsInlineOnlyWhereTheServingRouteSaysSo) {
  http::Router r;
  auto nothing = [](http::ResponseWriter&, http::Request&) {};
  r.Handle("/static/", nothing, {.runs_inline = true});
  r.Handle("/", nothing,
           {.runs_inline = [](const http::Request& req) { return !req.headers.Has("Cookie"); }});
  r.Handle("/login", nothing);
  struct Case {
    const char* target;
    bool with_cookie;
    bool runs_inline;
  } cases[] = {
      {"/static/a.css", true, true},
      {"/st%61tic/a.css", false, true},  // the route decides, not the raw text
      {"/", false, true},
      {"/", true, false},
      {"/nothing", false, true},  // served by "/"
      {"/login", false, false},   // routes run on the workers unless they say otherwise
      {"/static", false, false},  // the router's own redirects
      {"/static/../login", false, false},
      {"*", false, false},
  };
  for (const auto& c : cases) {
    http::Request req = Parse(c.target);
    if (c.with_cookie) req.headers.Add("Cookie", "id=1");
    EXPECT_EQ(r.RunsInline(req), c.runs_inline) << c.target << (c.with_cookie ? " with a cookie" : "");
  }
}

boost::asio::awaitable<void> Pong(http::ResponseWriter& w, http::Request&) {
  w.Write("pong");
  co_return;
}

http::ResponseWriter ServeAsync(const http::Router& router, const std::string& target) {
  offload::Workers workers(1);
  boost::asio::io_context context;
  http::Request req = Parse(target);
  http::ResponseWriter w;
  boost::asio::co_spawn(context, router.ServeAsync(w, req, workers), boost::asio::detached);
  context.run();
  return w;
}

// Served asynchronously, the router gives its own answers as it does when
// served synchronously; a coroutine route cannot be served synchronously.
TEST(Router, ServesAsyncRoutesAndItsOwnAnswersAlike) {
  http::Router r;
  r.Handle("/static/", [](http::ResponseWriter& w, http::Request&) { w.Write("file"); });
  r.HandleAsync("/ping", Pong);
  for (const char* target : {"//ping?x=1", "/static?v=2", "*", "/nothing", "/static/a.css"}) {
    auto sync = Serve(r, target), async = ServeAsync(r, target);
    EXPECT_EQ(async.status(), sync.status()) << target;
    EXPECT_EQ(async.header().Get("Location"), sync.header().Get("Location")) << target;
    EXPECT_EQ(async.body_size(), sync.body_size()) << target;
  }
  EXPECT_EQ(ServeAsync(r, "/ping").body_size(), 4u);
  EXPECT_FALSE(r.RunsInline(Parse("/ping")));
  EXPECT_THROW(Serve(r, "/ping"), std::logic_error);
}

}  // namespace

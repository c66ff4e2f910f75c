/*
 * Checks route lookup and the answers the router gives, without opening a socket. Most tests share
 * the table from SiteRoutes. Some ask it with Find or Match and read the result; others go through
 * Serve, which builds a request from a target, runs the handler to its end and returns the writer
 * for inspection. Handlers are coroutines, so their effects appear only once that run is over.
 */
#include <utility>  // before Asio (Boost 1.74)

#include "http/router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "http/url.hpp"

namespace {

using boost::asio::awaitable;

// Writes nothing, so a 200 expected from a route using it is the status a writer reports when none
// was set.
awaitable<void> Nothing(http::ResponseWriter&, http::Request&) { co_return; }

// With "/" in the table, the paths looked up here all find some route, so a test for an unmatched
// path has to build its own router.
http::Router SiteRoutes() {
  http::Router r;
  for (const char* p : {"/static/", "/favicon.ico", "/", "/login", "/logout", "/register", "/account",
                        "/deleteaccount", "/subscribe", "/managebilling"})
    r.Handle(p, Nothing);
  r.Handle("/webhook", Nothing, {.cross_site = true});
  return r;
}

TEST(Router, LongestPatternWinsAfterDecoding) {
  http::Router r = SiteRoutes();
  struct Case {
    const char* path;
    const char* pattern;
    // True only where adding a slash reaches a registered subtree. "/static" is matched to "/" yet
    // asks for the redirect, while "/nothing" is matched to "/" too and does not.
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
    http::RouteMatch match = r.Find(c.path);
    ASSERT_TRUE(match.route) << c.path;
    EXPECT_EQ(match.route->pattern, c.pattern) << c.path;
    EXPECT_EQ(match.redirect_slash, c.redirect) << c.path;
  }
}

// The target has to parse, because the result is read without a check. raw_path keeps the escapes
// as sent and path holds the decoded form, so "/w%65bhook" is carried in both spellings.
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
  boost::asio::io_context context;
  const http::AsyncHandler serve = router.Matching(router.Dispatching());
  // Spawning only queues the coroutine; context.run() then drives it until no work is left. The
  // writer and request are taken by reference, so they must outlive that run, as these locals do.
  // An exception would be dropped by detached, not reported to the test.
  boost::asio::co_spawn(context, serve(w, req), boost::asio::detached);
  context.run();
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

// Browsers read "/\\host" and "//host" as another host: the cleaning
// redirect keeps its status and target, written so that no browser can.
TEST(Router, RedirectsNeverLeadToAnotherHost) {
  http::Router r = SiteRoutes();
  const struct {
    const char* target;
    int status;
    const char* location;
  } cases[] = {
      {"/\\evil.example/.", 301, "/%5Cevil.example"},
      {"/\\x/.", 301, "/%5Cx"},
      {"/\\\\x/./", 301, "/%5C%5Cx/"},
      {"//x/..", 301, "/"},
      {"//x/.", 301, "/x"},
      {"/.//x", 301, "/x"},
      {"/./\\x", 301, "/%5Cx"},
      {"/%5Cx", 200, ""},  // clean already, and escaped: no redirect
      {"/%5Cx/.?q=1", 301, "/%5Cx?q=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto w = Serve(r, c.target);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.sent_header().Get("Location"), c.location);
  }
  EXPECT_EQ(http::SameSiteLocation("//evil.example/a"), "/evil.example/a");
}

// The request carries the route its path leads to from the moment it is
// matched: the handler and whatever wraps the router read the same match.
TEST(Router, TheMatchIsHandedOnWithTheRoutesOptions) {
  http::Router r = SiteRoutes();
  const struct {
    const char* target;
    const char* pattern;
    bool cross_site;
  } cases[] = {{"/static/a/b.css", "/static/", false},
               {"/webhook?x", "/webhook", true},
               {"/w%65bhook", "/webhook", true},
               {"/login", "/login", false},
               {"/nothing", "/", false},
               {"/static", "/", false}};
  for (const auto& c : cases) {
    http::Request req = Parse(c.target);
    // Match fills both pattern and match on the request but sends nothing, which is why "/static"
    // simply shows "/" here, where Serve would answer with a redirect.
    r.Match(req);
    EXPECT_EQ(req.pattern, c.pattern) << c.target;
    ASSERT_TRUE(req.match.route) << c.target;
    EXPECT_EQ(req.match.route->options.cross_site, c.cross_site) << c.target;
  }
  // Paths no route serves match nothing.
  http::Router only_login;
  only_login.Handle("/login", Nothing);
  http::Request req = Parse("/nothing");
  only_login.Match(req);
  EXPECT_EQ(req.match.route, nullptr);
  EXPECT_EQ(req.pattern, "");
}

TEST(Router, MethodPlaysNoPart) {
  http::Router r;
  std::string seen;
  // seen is captured by reference and filled while Serve runs the context, so it can be read as
  // soon as Serve returns.
  r.Handle("/login", [&](http::ResponseWriter&, http::Request& req) -> awaitable<void> {
    seen = req.method;
    co_return;
  });
  Serve(r, "/login", "PUT");
  EXPECT_EQ(seen, "PUT");
}

awaitable<void> Pong(http::ResponseWriter& w, http::Request&) {
  w.Write("pong");
  co_return;
}

// The router's own answers, and the route's for a path it serves.
TEST(Router, AnswersByItselfOrHandsTheRequestToTheRoute) {
  http::Router r;
  r.Handle("/static/", Nothing);
  r.Handle("/ping", Pong);
  const struct {
    const char* target;
    int status;
    const char* location;
    size_t body;
  } cases[] = {
      {"//ping?x=1", 301, "/ping?x=1", 0},
      {"/static?v=2", 301, "/static/?v=2", 0},
      {"*", 400, "", 16},
      {"/nothing", 404, "", 19},
      {"/ping", 200, "", 4},
  };
  for (const auto& c : cases) {
    auto w = Serve(r, c.target);
    EXPECT_EQ(w.status(), c.status) << c.target;
    EXPECT_EQ(w.header().Get("Location"), c.location) << c.target;
    // Redirect rows leave the body size at 0 as a filler that is not compared.
    if (c.status != 301) {
      EXPECT_EQ(w.body_size(), c.body) << c.target;
    }
  }
}

}  // namespace

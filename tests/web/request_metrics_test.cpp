// The request middleware's series: which route, method and status label an
// answer, whatever the handler did.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "http/router.hpp"
#include "metrics/registry.hpp"
#include "offload/await.hpp"
#include "ops/request_metrics.hpp"
#include "web/middleware.hpp"

namespace {

http::Request RequestFor(const std::string& method, const std::string& path) {
  http::Request r;
  r.method = method;
  r.target = r.raw_path = r.path = path;
  return r;
}

TEST(RequestMetrics, LabelsStayBoundedAndFollowTheAnswer) {
  http::Router routes;
  // The handler answers the status the test names in the query.
  const http::AsyncHandler answer = [](http::ResponseWriter& w,
                                       http::Request& r) -> boost::asio::awaitable<void> {
    if (r.query == "throw") throw std::runtime_error("handler fault");
    if (!r.query.empty()) w.WriteHeader(std::stoi(r.query));
    co_return;
  };
  routes.Handle("/static/", answer);
  routes.Handle("/login", answer);
  metrics::Registry registry;
  auto made = ops::RequestMetrics::Make(registry, routes.Patterns());
  ASSERT_TRUE(made) << made.error().text();
  const http::AsyncHandler record = routes.Matching(web::record_requests(**made, routes.Dispatching()));
  auto chain = [&](http::ResponseWriter& w, http::Request& r) { offload::Await(record(w, r)); };

  const struct {
    const char* method;
    const char* path;
    const char* query;
    const char* series;  // the one series the request adds to
  } cases[] = {
      {"GET", "/login", "", R"(http_requests_total{route="/login",method="GET",code="200"})"},
      {"POST", "/login", "303", R"(http_requests_total{route="/login",method="POST",code="303"})"},
      {"get", "/login", "", R"(http_requests_total{route="/login",method="other",code="200"})"},
      {"BREW", "/static/a.css", "418", R"(http_requests_total{route="/static/",method="other",code="418"})"},
      // Statuses beyond the slots of their class take the family's lock: same series.
      {"GET", "/static/x/y", "299", R"(http_requests_total{route="/static/",method="GET",code="299"})"},
      {"GET", "/static/x/y", "232", R"(http_requests_total{route="/static/",method="GET",code="232"})"},
      {"GET", "/nothing/here", "", R"(http_requests_total{route="notfound",method="GET",code="404"})"},
      // A subtree's route that finds nothing below it: the not-found answer.
      {"HEAD", "/static/gone.css", "404",
       R"(http_requests_total{route="notfound",method="HEAD",code="404"})"},
      {"GET", "/login", "404", R"(http_requests_total{route="/login",method="GET",code="404"})"},
      {"GET", "", "", R"(http_requests_total{route="notfound",method="GET",code="301"})"},  // no path: to "/"
      {"DELETE", "/login", "throw", R"(http_requests_total{route="/login",method="DELETE",code="500"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + "?" + c.query);
    http::Request r = RequestFor(c.method, c.path);
    r.query = c.query;
    http::ResponseWriter w;
    if (std::string(c.query) == "throw")
      EXPECT_THROW(chain(w, r), std::runtime_error);  // the server answers 500 in its place
    else
      chain(w, r);
    const std::string exposition = registry.Render();
    EXPECT_NE(exposition.find(std::string(c.series) + " 1\n"), std::string::npos) << exposition;
  }
  // Twice the same label set: one series, counted twice.
  http::Request again = RequestFor("GET", "/login");
  http::ResponseWriter w;
  chain(w, again);
  const std::string exposition = registry.Render();
  EXPECT_NE(exposition.find(R"(http_requests_total{route="/login",method="GET",code="200"} 2)"),
            std::string::npos);
  EXPECT_NE(exposition.find(R"(http_request_duration_seconds_count{route="/login"} 6)"), std::string::npos)
      << exposition;
  EXPECT_NE(exposition.find(R"(http_request_duration_seconds_count{route="notfound"} 3)"), std::string::npos);
  // Raw paths never become labels.
  EXPECT_EQ(exposition.find("nothing"), std::string::npos);
  EXPECT_EQ(exposition.find("BREW"), std::string::npos);
}

}  // namespace

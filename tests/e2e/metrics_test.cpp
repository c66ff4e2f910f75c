// The metrics listener of the real server: what a scrape reads after a few
// requests, checked by promtool and scraped by a real Prometheus; where it
// listens and where it does not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"
#include "harness/world.hpp"
#include "support/ports.hpp"

namespace {

using harness::World;
using Json = nlohmann::json;

// A program of the machine, found on PATH; nullopt when it is missing.
std::optional<std::string> Tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Skips the test when a program is missing, fails it in CI (where every
// prerequisite must be there, so the test cannot pass by not running).
#define REQUIRE_TOOL(var, name)                                                     \
  const std::optional<std::string> var = Tool(name);                                \
  do {                                                                              \
    if (!var) {                                                                     \
      if (testsupport::InCi()) FAIL() << name << " is missing (run scripts/setup)"; \
      GTEST_SKIP() << name << " is missing (run scripts/setup)";                    \
    }                                                                               \
  } while (0)

// The samples of an exposition: series as written ("name{labels}") to value.
std::map<std::string, double> Samples(const std::string& exposition) {
  std::map<std::string, double> out;
  size_t start = 0;
  while (start < exposition.size()) {
    size_t end = exposition.find('\n', start);
    if (end == std::string::npos) end = exposition.size();
    const std::string line = exposition.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    out[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return out;
}

std::string SignatureHeader(const std::string& body) {
  const std::string t = std::to_string(std::time(nullptr));
  return "Stripe-Signature: t=" + t +
         ",v1=" + crypto::EncodeHex(crypto::HmacSha256(harness::kWebhookSecret, t + "." + body));
}

// A world whose server also listens for scrapes on a loopback port of its own.
class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another program may take the free port before the server binds it: the
    // server then exits, and a fresh port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
      metrics_port_ = testsupport::FreePort();
      before_start_ = std::time(nullptr);
      world_ = std::make_unique<World>(
          harness::Env{{"METRICS_ADDR", "127.0.0.1:" + std::to_string(metrics_port_)}});
      if (world_->skipped()) GTEST_SKIP() << world_->why();
      if (world_->ready() && world_->site().process().WaitForPort(metrics_port_)) return;
      if (world_->why().find("bind: address already in use") == std::string::npos) break;
    }
    FAIL() << "the server did not listen for scrapes: " << world_->why();
  }

  harness::Response Scrape(const std::string& path = "/metrics") { return harness::Get(metrics_port_, path); }

  int metrics_port_ = 0;
  std::time_t before_start_ = 0;  // taken before the server was started
  std::unique_ptr<World> world_;
};

TEST_F(MetricsTest, AScrapeAfterAFewRequestsPassesPromtoolAndCountsThem) {
  REQUIRE_TOOL(promtool, "promtool");
  const int port = world_->port();
  EXPECT_EQ(harness::Get(port, "/").status, 200);
  EXPECT_EQ(harness::Get(port, "/").status, 200);
  EXPECT_EQ(harness::Get(port, "/no/such/page?x=1").status, 404);
  EXPECT_EQ(harness::Get(port, "/static/missing.css").status, 404);
  EXPECT_EQ(harness::Request(port, "BREW", "/login").status, 200);  // the login form, whatever the method
  ASSERT_EQ(world_->Register("ada", "correct horse battery").status, 303);
  EXPECT_EQ(world_->Login("ada", "wrong password"), "");
  EXPECT_NE(world_->Login("ada", "correct horse battery"), "");
  EXPECT_EQ(harness::Request(port, "POST", "/webhook", {"Stripe-Signature: t=1,v1=00"}, "{}").status, 400);
  const std::string unhandled = R"({"api_version":"2024-04-10","type":"invoice.paid","data":{"object":{}}})";
  EXPECT_EQ(harness::Request(port, "POST", "/webhook", {SignatureHeader(unhandled)}, unhandled).status, 200);
  const std::string acknowledged =
      R"({"api_version":"2024-04-10","type":"payment_intent.succeeded","data":{"object":{"id":"pi_1"}}})";
  EXPECT_EQ(harness::Request(port, "POST", "/webhook", {SignatureHeader(acknowledged)}, acknowledged).status,
            200);

  // The subscription is unknown to Stripe: the call fails "not found" and
  // the delivery is acknowledged (no retry can heal it).
  const std::string lifecycle = R"({"api_version":"2024-04-10","type":"customer.subscription.updated",)"
                                R"("data":{"object":{"object":"subscription","id":"sub_gone"}}})";
  EXPECT_EQ(harness::Request(port, "POST", "/webhook", {SignatureHeader(lifecycle)}, lifecycle).status, 200);

  const harness::Response scrape = Scrape();
  ASSERT_EQ(scrape.status, 200) << scrape.body;
  EXPECT_EQ(scrape.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");

  // promtool reads the exposition on its standard input and reports format
  // errors and departures from the naming conventions.
  harness::TempDir dir;
  const std::string file = dir.path() + "/scrape.txt";
  std::ofstream(file) << scrape.body;
  harness::Process check({"/bin/sh", "-c", "exec \"$0\" check metrics < \"$1\"", *promtool, file}, {},
                         dir.path());
  EXPECT_EQ(check.Wait(std::chrono::seconds(60)), 0) << check.Stderr();

  const auto samples = Samples(scrape.body);
  const std::map<std::string, double> exact = {
      {R"(http_requests_total{route="/",method="GET",code="200"})", 2},
      // An unknown page and a missing file: the not-found answer.
      {R"(http_requests_total{route="notfound",method="GET",code="404"})", 2},
      {R"(http_requests_total{route="/login",method="other",code="200"})", 1},
      {R"(http_requests_total{route="/register",method="POST",code="303"})", 1},
      {R"(http_requests_total{route="/login",method="POST",code="200"})", 1},
      {R"(http_requests_total{route="/webhook",method="POST",code="400"})", 1},
      {R"(http_requests_total{route="/webhook",method="POST",code="200"})", 3},
      {R"(http_request_duration_seconds_count{route="/"})", 2},
      {R"(http_request_duration_seconds_bucket{route="/login",le="+Inf"})", 3},
      {R"(webhook_deliveries_total{type="other",outcome="refused"})", 1},
      {R"(webhook_deliveries_total{type="other",outcome="ok"})", 1},
      {R"(webhook_deliveries_total{type="payment_intent.succeeded",outcome="ok"})", 1},
      {R"(webhook_deliveries_total{type="customer.subscription.updated",outcome="ok"})", 1},
      // Every "ok" series exists from the start.
      {R"(webhook_deliveries_total{type="checkout.session.completed",outcome="ok"})", 0},
      {R"(stripe_calls_total{operation="create_customer",outcome="ok"})", 1},
      {R"(stripe_calls_total{operation="get_subscription",outcome="not_found"})", 1},
      {R"(stripe_calls_total{operation="delete_customer",outcome="ok"})", 0},
      {R"(stripe_call_duration_seconds_count{operation="create_customer"})", 1},
      {R"(stripe_call_duration_seconds_count{operation="get_subscription"})", 1},
      // The first sign-in is an event; without a mail server no notice is queued.
      {R"(security_events_total{kind="new_browser_sign_in"})", 1},
      {R"(security_events_total{kind="password_changed"})", 0},
      {R"(security_notices_total{outcome="queued"})", 0},
      {R"(security_notices_total{outcome="held_back"})", 0},
      {"password_hash_refused_total", 0},
      {"password_hash_running", 0},
      {"password_hash_queued", 0},
      {"db_pool_wait_timeouts_total", 0},
      {"db_pool_connect_failures_total", 0},
  };
  for (const auto& [series, value] : exact) {
    const auto it = samples.find(series);
    ASSERT_NE(it, samples.end()) << series << " missing from\n" << scrape.body;
    EXPECT_EQ(it->second, value) << series;
  }
  const std::map<std::string, double> at_least = {
      {"db_pool_connections_open", 1},
      {"password_hash_slots", 1},
      {"process_resident_memory_bytes", 1 << 20},
      {"process_open_fds", 3},
      {"process_cpu_seconds_total", 0},
      // The scrape's own connection is open and its request in flight.
      {"http_open_connections", 1},
      {"http_requests_in_flight", 1},
  };
  for (const auto& [series, least] : at_least) {
    const auto it = samples.find(series);
    ASSERT_NE(it, samples.end()) << series << " missing from\n" << scrape.body;
    EXPECT_GE(it->second, least) << series;
  }
  // The start time comes from /proc (boot time plus ticks since boot): on a
  // machine whose clock was set after it booted, it can be a fraction of a
  // second off the wall clock, either way.
  const auto start = samples.find("process_start_time_seconds");
  ASSERT_NE(start, samples.end()) << scrape.body;
  EXPECT_GE(start->second, static_cast<double>(before_start_ - 1));
  EXPECT_LE(start->second, static_cast<double>(std::time(nullptr) + 1));
  // Every connection lent to a statement comes back. The sign-in counts'
  // housekeeping may hold one for a moment after a failed login, so a
  // connection in use must be seen returned by a later scrape.
  double in_use = -1;
  for (int i = 0; i < 50 && in_use != 0; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto again = Samples(i == 0 ? scrape.body : Scrape().body);
    const auto it = again.find("db_pool_connections_in_use");
    ASSERT_NE(it, again.end()) << scrape.body;
    in_use = it->second;
  }
  EXPECT_EQ(in_use, 0);
  // Raw paths never become labels.
  EXPECT_EQ(scrape.body.find("/no/such/page"), std::string::npos);
  EXPECT_EQ(scrape.body.find("missing.css"), std::string::npos);
  EXPECT_EQ(scrape.body.find("BREW"), std::string::npos);
}

// The metrics are served on their own listener only, and only at /metrics.
TEST_F(MetricsTest, OnlyTheMetricsListenerServesThem) {
  const auto public_answer = harness::Get(world_->port(), "/metrics");
  EXPECT_EQ(public_answer.status, 404);
  EXPECT_EQ(public_answer.body.find("http_requests_total"), std::string::npos);

  EXPECT_EQ(Scrape("/").status, 404);
  EXPECT_EQ(Scrape("/metrics/x").status, 404);
  const auto post = harness::Request(metrics_port_, "POST", "/metrics");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.Header("Allow"), "GET, HEAD");
  const auto head = harness::Exchange(metrics_port_, "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // Scrapes are not logged: a scraper every few seconds would drown the log.
  EXPECT_TRUE(world_->site().process().WaitForLine("GET /metrics"));  // the public one
  EXPECT_EQ(world_->site().process().Stderr().find("HEAD /metrics"), std::string::npos);
}

// Without METRICS_ADDR the server listens on its public port and nowhere else.
TEST(MetricsUnset, NothingElseListens) {
  World world;
  REQUIRE_WORLD(world);
  ASSERT_EQ(harness::Get(world.port(), "/").status, 200);
  EXPECT_EQ(world.site().process().ListeningPorts(), std::set<int>{world.port()});
}

// A real Prometheus scrapes the listener and finds the target up with the
// site's series.
TEST_F(MetricsTest, PrometheusScrapesTheTarget) {
  REQUIRE_TOOL(prometheus, "prometheus");
  ASSERT_EQ(harness::Get(world_->port(), "/").status, 200);

  harness::TempDir dir;
  std::ofstream(dir.path() + "/prometheus.yml") << "global:\n"
                                                   "  scrape_interval: 1s\n"
                                                   "scrape_configs:\n"
                                                   "  - job_name: site\n"
                                                   "    static_configs:\n"
                                                   "      - targets: ['127.0.0.1:"
                                                << metrics_port_ << "']\n";
  std::unique_ptr<harness::Process> server;
  int port = 0;
  for (int attempt = 0; attempt < 3 && !server; ++attempt) {
    port = testsupport::FreePort();
    auto started = std::make_unique<harness::Process>(
        std::vector<std::string>{*prometheus, "--config.file=" + dir.path() + "/prometheus.yml",
                                 "--storage.tsdb.path=" + dir.path() + "/data",
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port)},
        harness::Env{}, dir.path());
    if (started->WaitForPort(port, std::chrono::seconds(60))) server = std::move(started);
  }
  ASSERT_TRUE(server) << "prometheus did not start";

  // The first scrape lands within a scrape interval or two of the start.
  auto query = [&](const std::string& expr) {
    const auto answer = harness::Get(port, "/api/v1/query?query=" + harness::FormEscape(expr));
    const Json body = Json::parse(answer.body, nullptr, false);
    return body.is_object() && body.value("status", "") == "success" ? body["data"]["result"] : Json::array();
  };
  Json up;
  for (int i = 0; i < 600 && up.empty(); ++i) {
    up = query("up{job=\"site\"} == 1");
    if (up.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(up.size(), 1u) << server->Stderr();
  EXPECT_EQ(up[0]["metric"]["instance"], "127.0.0.1:" + std::to_string(metrics_port_));

  const Json targets = Json::parse(harness::Get(port, "/api/v1/targets").body, nullptr, false);
  ASSERT_TRUE(targets.is_object());
  ASSERT_EQ(targets["data"]["activeTargets"].size(), 1u);
  EXPECT_EQ(targets["data"]["activeTargets"][0]["health"], "up");
  EXPECT_EQ(targets["data"]["activeTargets"][0]["lastError"], "");

  const Json home = query(R"(http_requests_total{route="/",method="GET",code="200"})");
  ASSERT_EQ(home.size(), 1u);
  EXPECT_EQ(home[0]["value"][1], "1");
  EXPECT_EQ(query("process_start_time_seconds").size(), 1u);
}

}  // namespace

// The real server at its connection limits (MAX_CONNECTIONS, and
// MAX_CONNECTIONS_PER_CLIENT): connections beyond them close at once and are
// counted, while the metrics listener and its probes still answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/world.hpp"
#include "support/ports.hpp"

namespace {

using harness::World;
using namespace std::chrono_literals;

// One series' value from a scrape, or -1 when it is missing.
double Sample(const std::string& exposition, const std::string& series) {
  // The leading newline and trailing space make the match a whole series name at the start of a
  // line, so neither a comment line nor a longer name that begins the same can match. A series on
  // the very first line would not be found.
  const size_t at = exposition.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  // Skips the newline, the name and the space: for the 21 characters of http_open_connections the
  // number starts at at + 23.
  return std::strtod(exposition.c_str() + at + series.size() + 2, nullptr);
}

constexpr const char* kListenerFull = R"(http_connections_refused_total{reason="listener_full"})";
constexpr const char* kClientLimit = R"(http_connections_refused_total{reason="client_limit"})";

// Runs one server per test with a metrics listener on its own port. Start fills metrics_port_ and
// world_, so it has to succeed before Scrape, Quiet or a test body uses them.
class ConnectionLimit : public ::testing::Test {
 protected:
  static constexpr int kLimit = 3;

  void SetUp() override { Start({{"MAX_CONNECTIONS", std::to_string(kLimit)}}); }

  void Start(harness::Env env) {
    // A port found free can be taken before the server binds it, so that one failure gets a new
    // port and a new world, up to three times; another failure ends the loop at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
      metrics_port_ = testsupport::FreePort();
      env["METRICS_ADDR"] = "127.0.0.1:" + std::to_string(metrics_port_);
      world_ = std::make_unique<World>(env);
      // Skipping here, like FAIL below, returns only from Start. After SetUp gtest leaves out the
      // test body by itself, but a body that calls Start must check.
      if (world_->skipped()) GTEST_SKIP() << world_->why();
      if (world_->ready() && world_->site().process().WaitForPort(metrics_port_)) return;
      if (world_->why().find("bind: address already in use") == std::string::npos) break;
    }
    FAIL() << "the server did not listen for scrapes: " << world_->why();
  }

  std::string Scrape() { return harness::Get(metrics_port_, "/metrics").body; }

  // Waits until the server counts only the scrape's own connection open:
  // those of the start-up checks are gone.
  bool Quiet() {
    // 500 rounds with 10 ms pauses: about five seconds, plus the time of the scrapes.
    for (int i = 0; i < 500; ++i) {
      if (Sample(Scrape(), "http_open_connections") == 1) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  int metrics_port_ = 0;
  std::unique_ptr<World> world_;
};

TEST_F(ConnectionLimit, ConnectionsBeyondItCloseAtOnceAndTheProbesStillAnswer) {
  // A connection left from start-up would take one of the three places, and a held connection
  // would then be refused instead of the fourth.
  ASSERT_TRUE(Quiet()) << Scrape();
  // Sample gives -1 for a missing series, so 0 also shows that the counter is exposed before the
  // first refusal.
  EXPECT_EQ(Sample(Scrape(), kListenerFull), 0);

  std::vector<std::unique_ptr<harness::Connection>> held;
  for (int i = 0; i < kLimit; ++i) {
    held.push_back(std::make_unique<harness::Connection>(world_->port()));
    ASSERT_TRUE(held.back()->connected());
  }
  harness::Connection beyond(world_->port());
  ASSERT_TRUE(beyond.connected());  // the kernel completes it; the server closes it
  EXPECT_TRUE(beyond.ClosedByPeer(30000));
  for (auto& c : held) EXPECT_FALSE(c->ClosedByPeer(100)) << "a connection within the limit stays";

  const auto alive = harness::Get(metrics_port_, "/healthz");
  EXPECT_EQ(alive.status, 200);
  EXPECT_EQ(alive.body, "ok\n");
  const auto ready = harness::Get(metrics_port_, "/readyz");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, "ready\n");
  const std::string scrape = Scrape();
  EXPECT_EQ(Sample(scrape, kListenerFull), 1) << scrape;
  EXPECT_EQ(Sample(scrape, kClientLimit), 0) << scrape;
  // At least 3 + 1 = 4, not exactly, since connections of the probes just made may still be
  // counted.
  EXPECT_GE(Sample(scrape, "http_open_connections"), kLimit + 1) << scrape;  // and the scrape's

  // A place freed is taken again.
  held.pop_back();
  harness::Response page;
  // The server may notice the closed connection a little later, so early tries can still be
  // refused.
  for (int i = 0; i < 500 && page.status != 200; ++i) {
    page = harness::Get(world_->port(), "/healthz");
    if (page.status != 200) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "ok\n");
}

// One client holds at most its own share of the places; a proxy, speaking
// for many, holds any number.
class ClientConnectionLimit : public ConnectionLimit {
 protected:
  // Starts nothing, so that each test can pass its own settings to Start.
  void SetUp() override {}
  std::vector<std::unique_ptr<harness::Connection>> Hold(int count, const std::string& from) {
    std::vector<std::unique_ptr<harness::Connection>> held;
    for (int i = 0; i < count; ++i) {
      held.push_back(std::make_unique<harness::Connection>(world_->port(), from));
      // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
      EXPECT_TRUE(held.back()->connected()) << from;
    }
    return held;
  }
};

TEST_F(ClientConnectionLimit, ConnectionsOfOneClientBeyondItCloseAtOnce) {
  Start({{"MAX_CONNECTIONS_PER_CLIENT", std::to_string(kLimit)}});
  // Without this the test would go on with a world that is not running.
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(Quiet()) << Scrape();
  auto held = Hold(kLimit, "127.0.0.2");
  harness::Connection beyond(world_->port(), "127.0.0.2");
  ASSERT_TRUE(beyond.connected());
  EXPECT_TRUE(beyond.ClosedByPeer(30000));
  for (auto& c : held) EXPECT_FALSE(c->ClosedByPeer(100)) << "a connection within the limit stays";
  // Everyone else is served.
  EXPECT_EQ(harness::Get(world_->port(), "/healthz").status, 200);
  const std::string scrape = Scrape();
  EXPECT_EQ(Sample(scrape, kClientLimit), 1) << scrape;
  EXPECT_EQ(Sample(scrape, kListenerFull), 0) << scrape;
  // A place freed is the client's again.
  held.pop_back();
  bool served = false;
  // A refused connection still connects at first, so only a complete answer proves a place; each
  // try needs a new connection.
  for (int i = 0; i < 500 && !served; ++i) {
    harness::Connection c(world_->port(), "127.0.0.2");
    served = c.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n") && c.Read() && c.connected();
    if (!served) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(served);
}

TEST_F(ClientConnectionLimit, ATrustedProxyHasNone) {
  Start({{"MAX_CONNECTIONS_PER_CLIENT", std::to_string(kLimit)}, {"TRUSTED_PROXIES", "127.0.0.2"}});
  if (HasFatalFailure() || IsSkipped()) return;
  // Five connections, two more than the limit that would hold for an ordinary client.
  auto held = Hold(kLimit + 2, "127.0.0.2");
  for (auto& c : held) EXPECT_FALSE(c->ClosedByPeer(100));
  EXPECT_EQ(Sample(Scrape(), kClientLimit), 0);
}

TEST(ConnectionLimitSetting, AnythingButACountStopsTheStart) {
  for (const char* setting : {"MAX_CONNECTIONS", "MAX_CONNECTIONS_PER_CLIENT"}) {
    // 0 and 1000001 lie just outside the two ends of the accepted range.
    for (const std::string given : {"0", "ten", "-5", "1000001"}) {
      SCOPED_TRACE(std::string(setting) + "=" + given);
      harness::Site site({.env = {{setting, given}}});
      EXPECT_FALSE(site.started());
      EXPECT_EQ(site.process().Wait(), 1);
      const auto messages = site.Messages();
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back(),
                std::string(setting) + ": must be a whole number from 1 to 1000000, not \"" + given + "\"");
    }
  }
}

}  // namespace

// The real server at its connection limit (MAX_CONNECTIONS): connections
// beyond it close at once and are counted, while the metrics listener and
// its probes still answer.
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
  const size_t at = exposition.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::strtod(exposition.c_str() + at + series.size() + 2, nullptr);
}

class ConnectionLimit : public ::testing::Test {
 protected:
  static constexpr int kLimit = 3;

  void SetUp() override {
    for (int attempt = 0; attempt < 3; ++attempt) {
      metrics_port_ = testsupport::FreePort();
      world_ = std::make_unique<World>(
          harness::Env{{"MAX_CONNECTIONS", std::to_string(kLimit)},
                       {"METRICS_ADDR", "127.0.0.1:" + std::to_string(metrics_port_)}});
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
  ASSERT_TRUE(Quiet()) << Scrape();
  EXPECT_EQ(Sample(Scrape(), "http_connections_refused_total"), 0);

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
  EXPECT_EQ(Sample(scrape, "http_connections_refused_total"), 1) << scrape;
  EXPECT_GE(Sample(scrape, "http_open_connections"), kLimit + 1) << scrape;  // and the scrape's

  // A place freed is taken again.
  held.pop_back();
  harness::Response page;
  for (int i = 0; i < 500 && page.status != 200; ++i) {
    page = harness::Get(world_->port(), "/healthz");
    if (page.status != 200) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "ok\n");
}

TEST(ConnectionLimitSetting, AnythingButACountStopsTheStart) {
  for (const std::string given : {"0", "ten", "-5", "1000001"}) {
    SCOPED_TRACE(given);
    harness::Site site({.env = {{"MAX_CONNECTIONS", given}}});
    EXPECT_FALSE(site.started());
    EXPECT_EQ(site.process().Wait(), 1);
    const auto messages = site.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(),
              "MAX_CONNECTIONS must be a whole number from 1 to 1000000, not \"" + given + "\"");
  }
}

}  // namespace

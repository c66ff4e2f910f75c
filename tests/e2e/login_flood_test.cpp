// A flood of wrong passwords from one address: sixteen connections posting
// as fast as they are answered. Another player, behind the same trusted
// proxy, still signs in at once, and the log grows by a line per request
// and a few summary lines, not by a line per refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/throttle_world.hpp"

namespace {

using namespace throttle_test;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 16;
constexpr auto kFloodFor = std::chrono::seconds(4);

std::string KeepAlivePost(int n) {
  const std::string form =
      "username=victim" + std::to_string(n % 3) + "&password=wrong+horse+" + std::to_string(n);
  return "POST /login HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "X-Forwarded-For: 203.0.113.66\r\nContent-Length: " +
         std::to_string(form.size()) + "\r\n\r\n" + form;
}

TEST(LoginFlood, OneAddressCannotShutTheDoorOnAnother) {
  ThrottleWorld tw;
  REQUIRE_THROTTLE_WORLD(tw);
  ASSERT_EQ(tw->Register("ada", "correct horse").status, 303);
  const size_t lines_before = tw->site().process().Lines().size();

  std::atomic<bool> stop{false};
  std::atomic<int> sent{0}, answered{0}, unexpected{0};
  std::vector<std::thread> flood;
  for (int c = 0; c < kConnections; ++c)
    flood.emplace_back([&, c] {
      auto connection = std::make_unique<harness::Connection>(tw->port());
      for (int n = c; !stop; n += kConnections) {
        if (!connection->Send(KeepAlivePost(n))) break;
        ++sent;
        auto r = connection->Read(false, 30000);
        if (!r) break;
        ++answered;
        if (r->status != 200 && r->status != 429) ++unexpected;
        // The server closes a connection after some answers; carry on with a new one.
        if (r->Header("Connection") == "close")
          connection = std::make_unique<harness::Connection>(tw->port());
      }
    });

  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto started = Clock::now();
  auto player = tw.LoginFrom("198.51.100.20", "ada", "correct horse");
  const auto took = Clock::now() - started;
  std::this_thread::sleep_for(kFloodFor - std::chrono::seconds(1));
  stop = true;
  for (auto& t : flood) t.join();

  EXPECT_EQ(player.status, 303) << player.body;
  // Let in while the flood still ran, not after it.
  EXPECT_LT(took, kFloodFor - std::chrono::seconds(1));
  EXPECT_GT(answered.load(), 2 * kConnections);
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(tw.Metric("password_hash_refused_total"), 0);  // the queue stayed open to everyone
  EXPECT_GE(tw.Metric(R"(login_throttled_total{rule="hashing_share"})"), 1);

  // One request line per request (the player's included), then at most a
  // summary line a second for each rule that refused, plus one more for
  // what was held back when the flood ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const size_t grown = tw->site().process().Lines().size() - lines_before;
  const size_t seconds = std::chrono::duration_cast<std::chrono::seconds>(kFloodFor).count() + 3;
  EXPECT_LE(grown, size_t(sent.load()) + 1 + 4 * seconds) << "requests sent: " << sent.load();
  EXPECT_EQ(tw->site().process().Stderr().find("password hashing: queue full"), std::string::npos);
}

}  // namespace

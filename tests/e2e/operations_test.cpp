// Running the site: health probes, and stopping on a signal without losing
// the requests in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "harness/private_world.hpp"
#include "harness/world.hpp"
#include "support/silent_server.hpp"

namespace {

using namespace std::chrono_literals;
using harness::RelayedWorld;
using harness::World;

size_t MessagesContaining(World& w, const std::string& text) {
  size_t n = 0;
  for (const auto& m : w.site().Messages())
    if (m.find(text) != std::string::npos) ++n;
  return n;
}

// A registration on a connection of its own that asks to be kept alive.
std::future<std::optional<harness::Response>> RegisterInBackground(World& w, const std::string& user) {
  const std::string form =
      "username=" + user + "&password=correct+horse&firstname=Ada&lastname=L&email=a%40b.c";
  const std::string raw =
      "POST /register HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(form.size()) + "\r\n\r\n" + form;
  return std::async(std::launch::async, [port = w.port(), raw] { return harness::Exchange(port, raw); });
}

TEST(Probes, FollowTheDatabaseWithoutLogLines) {
  RelayedWorld rw;
  REQUIRE_RELAYED_WORLD(rw);
  World& w = *rw.world;

  auto live = harness::Get(w.port(), "/healthz");
  EXPECT_EQ(live.status, 200);
  EXPECT_EQ(live.body, "ok\n");
  EXPECT_EQ(live.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(live.Header("X-Frame-Options"), "deny");
  EXPECT_EQ(live.Header("X-XSS-Protection"), "1; mode=block");
  auto ready = harness::Get(w.port(), "/readyz");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, "ready\n");
  EXPECT_EQ(ready.Header("X-Frame-Options"), "deny");

  // A database that has gone silent: not ready once the probe's limit has
  // passed. Were the probe to wait longer, the path coming back before the
  // statement's own time limit would make it ready. The check before the
  // stall answers the probes for a second after it: past that, a probe
  // checks again.
  rw.relay->Stall();
  std::this_thread::sleep_for(1100ms);
  auto probe = std::async(std::launch::async, [&] { return harness::Get(w.port(), "/readyz"); });
  if (probe.wait_for(4s) != std::future_status::ready) rw.relay->Resume();
  auto stalled = probe.get();
  EXPECT_EQ(stalled.status, 503);
  EXPECT_EQ(stalled.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(harness::Get(w.port(), "/healthz").status, 200);
  rw.relay->Resume();
  EXPECT_EQ(harness::Get(w.port(), "/readyz").status, 200);

  // Once another request's line is in the log, the probes' would be too.
  ASSERT_EQ(harness::Get(w.port(), "/login").status, 200);
  ASSERT_TRUE(w.site().process().WaitForLine("GET /login"));
  EXPECT_EQ(MessagesContaining(w, "/healthz"), 0u);
  EXPECT_EQ(MessagesContaining(w, "/readyz"), 0u);
}

TEST(Probes, ADatabaseThatRefusesIsNotReady) {
  World w(harness::Env{{"DATABASE_DSN", "postgres://nobody@127.0.0.1:1/none?sslmode=disable"}});
  REQUIRE_WORLD(w);
  EXPECT_EQ(harness::Get(w.port(), "/readyz").status, 503);
  EXPECT_EQ(harness::Get(w.port(), "/healthz").status, 200);
}

// A registration waits on a database gone silent when the stop signal
// comes: no new connection is taken, and once the database answers again
// the registration completes (its row and its Stripe customer both made)
// before the process exits 0.
TEST(GracefulStop, ARequestInFlightFinishesAndNewConnectionsAreRefused) {
  RelayedWorld rw;
  REQUIRE_RELAYED_WORLD(rw);
  World& w = *rw.world;
  ASSERT_EQ(harness::Get(w.port(), "/readyz").status, 200) << "a pooled connection through the relay";

  rw.relay->Stall();
  auto registration = RegisterInBackground(w, "inflight");
  ASSERT_TRUE(w.site().process().WaitForLine("POST /register"));
  w.site().process().Signal(SIGTERM);
  ASSERT_TRUE(w.site().process().WaitForLine("Stopping on SIGTERM: 1 request in flight, waiting up to 20s"));
  harness::Connection late(w.port());
  EXPECT_FALSE(late.connected()) << "the listener closed at once";
  EXPECT_TRUE(w.site().process().Running()) << "while the registration waits";

  rw.relay->Resume();
  auto answered = registration.get();
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->status, 303);
  EXPECT_EQ(answered->Header("Connection"), "close");
  EXPECT_EQ(w.site().process().Wait(15s), 0);
  auto stripe_id =
      harness::QueryValue(rw.pg.Dsn(), "SELECT stripe_id FROM accounts WHERE username = 'inflight'");
  ASSERT_TRUE(stripe_id.has_value()) << "the row is written";
  EXPECT_TRUE(stripe_id->starts_with("cus_")) << "and its Stripe customer made: " << *stripe_id;
  EXPECT_EQ(MessagesContaining(w, "Stopping"), 1u) << "one line for the stop";
}

// Kept-alive connections between requests, and one that never sent a
// request, do not keep the process from ending.
TEST(GracefulStop, IdleConnectionsDoNotHoldTheStop) {
  World w;
  REQUIRE_WORLD(w);
  harness::Connection kept(w.port());
  ASSERT_TRUE(kept.Send("GET /login HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto first = kept.Read();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, 200);
  EXPECT_NE(first->Header("Connection"), "close");
  harness::Connection silent(w.port());
  ASSERT_TRUE(silent.connected());
  // Connections are taken in the order they came: once a later one has been
  // answered, the silent one is the server's, not the listener's backlog.
  ASSERT_EQ(harness::Get(w.port(), "/healthz").status, 200);
  // The client has its answer a moment before the server's coroutine for it
  // ends and stops counting it in flight.
  std::this_thread::sleep_for(200ms);

  w.site().process().Signal(SIGTERM);
  EXPECT_EQ(w.site().process().Wait(10s), 0);
  EXPECT_TRUE(kept.ClosedByPeer());
  EXPECT_TRUE(silent.ClosedByPeer());
  const auto messages = w.site().Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Stopping on SIGTERM: 0 requests in flight, waiting up to 20s");
}

// A second signal ends the process at once, whatever is still running.
TEST(GracefulStop, ASecondSignalEndsAtOnce) {
  testsupport::SilentServer stripe;
  ASSERT_GT(stripe.port(), 0);
  World w(harness::Env{{"STRIPE_API_BASE", "http://127.0.0.1:" + std::to_string(stripe.port())}});
  REQUIRE_WORLD(w);
  auto registration = RegisterInBackground(w, "cut");
  ASSERT_TRUE(w.site().process().WaitForLine("POST /register"));
  w.site().process().Signal(SIGINT);
  ASSERT_TRUE(w.site().process().WaitForLine("Stopping on SIGINT"));
  w.site().process().Signal(SIGINT);
  EXPECT_EQ(w.site().process().Wait(10s), 1);
  EXPECT_TRUE(
      w.site().process().WaitForLine("Stopping at once on a second SIGINT with 1 request unfinished"));
  auto answered = registration.get();
  EXPECT_FALSE(answered.has_value()) << "the connection ended without an answer";
}

}  // namespace

// The pool across a network path that goes silent: a relay between the pool
// and the server stops passing bytes without closing anything, as a dropped
// route or a hung middlebox would. Nothing may wait for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "pg/pool.hpp"
#include "support/relay.hpp"
#include "support/testdb.hpp"

namespace {

using namespace std::chrono_literals;

// Generous: only "for ever" must fail.
constexpr auto kNotForEver = 30s;

TEST(PoolStall, SilentPathFailsStatementsAndWaitersThenRecoversByItself) {
  testdb::TestDatabase db("stall");
  TESTDB_REQUIRE(db);
  auto direct = pg::ParseConnString(db.Dsn());
  ASSERT_TRUE(direct) << direct.error().text();
  testsupport::Relay relay(*direct->Find("host"), std::stoi(*direct->Find("port")));
  ASSERT_EQ(relay.Error(), "");

  // Short limits keep the test quick; the defaults are the conninfo tests' business.
  const std::string dsn = db.Dsn() + " host=127.0.0.1 port=" + std::to_string(relay.port()) +
                          " connect_timeout=2 options='-c statement_timeout=1000'";
  auto p = pg::Pool::Open(dsn, {.max_connections = 1, .wait_limit = 500ms});
  ASSERT_TRUE(p) << p.error().text();
  pg::Pool& pool = **p;
  auto Ask = [&]() -> err::Result<void> {
    std::int32_t one = 0;
    return pool.QueryRow("SELECT $1::int4", {1}, one);
  };
  ASSERT_TRUE(Ask());
  ASSERT_EQ(pool.OpenConnections(), 1);

  relay.Stall();
  // Two callers, one connection: one sends its statement into the silence,
  // the other waits for the connection.
  auto first = std::async(std::launch::async, Ask);
  auto second = std::async(std::launch::async, Ask);
  const auto give_up = std::chrono::steady_clock::now() + kNotForEver;
  const bool answered = first.wait_until(give_up) == std::future_status::ready &&
                        second.wait_until(give_up) == std::future_status::ready;
  EXPECT_TRUE(answered) << "callers still waiting after 30 s";
  relay.Resume();  // lets callers stuck for ever finish, so the test can
  const err::Result<void> results[] = {first.get(), second.get()};
  int deadline = 0, unavailable = 0;
  for (const auto& r : results) {
    ASSERT_FALSE(r) << "a statement answered through a stalled path";
    deadline += r.error().code() == err::Code::kDeadlineExceeded;
    unavailable += r.error().code() == err::Code::kUnavailable;
  }
  EXPECT_EQ(deadline, 1) << results[0].error().text() << " / " << results[1].error().text();
  EXPECT_EQ(unavailable, 1) << results[0].error().text() << " / " << results[1].error().text();
  EXPECT_EQ(pool.OpenConnections(), 0) << "the silent connection is discarded";

  // A fresh connection through the silent path fails by its connect time-out.
  relay.Stall();
  auto connect = std::async(std::launch::async, Ask);
  EXPECT_EQ(connect.wait_for(kNotForEver), std::future_status::ready) << "connecting waited for ever";
  relay.Resume();
  auto connected = connect.get();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().code(), err::Code::kUnavailable) << connected.error().text();

  // The path passes bytes again: the same pool works without a restart.
  EXPECT_TRUE(Ask());
  EXPECT_EQ(pool.OpenConnections(), 1);
}

}  // namespace

// The asynchronous pool across a server that stops, starts and restarts: a
// server of the test's own, so no other suite sees it go.
#include <gtest/gtest.h>

#include <optional>

#include "async_support.hpp"
#include "pg/async_pool.hpp"
#include "support/testdb.hpp"

namespace {

namespace asio = boost::asio;

TEST(AsyncPoolRestart, ServerRestartCostsNoStatementAndDownIsAClearError) {
  testdb::PrivateServer server;
  if (server.Skipped()) GTEST_SKIP() << "no PostgreSQL server binaries";
  ASSERT_EQ(server.Error(), "");

  asio::io_context context;
  auto p = pg::AsyncPool::Open(context, server.Dsn(), {.max_connections = 3});
  ASSERT_TRUE(p) << p.error().text();
  pg::AsyncPool& pool = **p;
  // One statement, run to its end; "" when it answered right.
  auto Ask = [&] {
    std::string outcome = "not run";
    asynctest::Spawn(context, [&]() -> asio::awaitable<void> {
      std::int32_t one = 0;
      auto e = co_await pool.QueryRow("SELECT $1::int4", pg::Params(1), one);
      outcome = !e ? e.error().text() : (one == 1 ? "" : "wrong answer");
    });
    asynctest::RunAll(context);
    return outcome;
  };
  ASSERT_EQ(Ask(), "");

  // Restart between two statements: the pooled connection is dead, the
  // statement still succeeds.
  ASSERT_EQ(server.Stop(), "");
  ASSERT_EQ(server.Start(), "");
  EXPECT_EQ(Ask(), "");
  EXPECT_EQ(pool.OpenConnections(), 1);
  EXPECT_EQ(pool.Statistics().discarded, 1u);

  // Down: a clear connection error, and no connection kept.
  ASSERT_EQ(server.Stop(), "");
  std::string down = Ask();
  EXPECT_NE(down.find("Connection refused"), std::string::npos) << down;
  EXPECT_EQ(pool.OpenConnections(), 0);

  // Back up: the pool recovers by itself.
  ASSERT_EQ(server.Start(), "");
  EXPECT_EQ(Ask(), "");
}

}  // namespace

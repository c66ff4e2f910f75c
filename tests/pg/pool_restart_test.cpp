// The pool across a server that stops, starts and restarts: a server of the
// test's own, so no other suite sees it go.
#include <gtest/gtest.h>

#include "pg/pool.hpp"
#include "support/testdb.hpp"

namespace {

TEST(PoolRestart, ServerRestartCostsNoStatementAndDownIsAClearError) {
  testdb::PrivateServer server;
  if (server.Skipped()) GTEST_SKIP() << "no PostgreSQL server binaries";
  ASSERT_EQ(server.Error(), "");

  auto p = pg::Pool::Open(server.Dsn(), {.max_connections = 3});
  ASSERT_TRUE(p) << p.error().text();
  pg::Pool& pool = **p;
  auto Ask = [&] {
    std::int32_t one = 0;
    auto e = pool.QueryRow("SELECT $1::int4", {1}, one);
    return !e ? e.error().text() : (one == 1 ? "" : "wrong answer");
  };
  ASSERT_EQ(Ask(), "");

  // Restart between two statements: the pooled connection is dead, the
  // statement still succeeds.
  ASSERT_EQ(server.Stop(), "");
  ASSERT_EQ(server.Start(), "");
  EXPECT_EQ(Ask(), "");
  EXPECT_EQ(pool.OpenConnections(), 1);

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

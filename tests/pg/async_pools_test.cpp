// One pool per io_context, against a real PostgreSQL server (TEST_PG_ADMIN_DSN).
#include "pg/async_pools.hpp"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "async_support.hpp"
#include "offload/await.hpp"
#include "support/testdb.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

testdb::TestDatabase& Db() {
  static testdb::TestDatabase db("async_pools");
  return db;
}

// The pool the coroutine reached and the server process that answered it.
struct Reached {
  pg::AsyncPool* pool = nullptr;
  std::int32_t backend = 0;
};

asio::awaitable<Reached> Ask(const pg::AsyncPools& pools) {
  Reached r;
  r.pool = &pools.For(co_await asio::this_coro::executor);
  auto read = co_await r.pool->QueryRow("SELECT pg_backend_pid()", pg::Params(), r.backend);
  EXPECT_TRUE(read) << read.error().text();
  co_return r;
}

// Client sessions connected to the test database, as the server counts
// them, but for the test's own (Db().QueryRow's); an autovacuum worker that
// visits the new database is not one.
int Sessions() {
  std::int64_t n = 0;
  auto read = Db().QueryRow(
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"
      " AND backend_type = 'client backend'",
      {}, n);
  EXPECT_TRUE(read) << read.error().text();
  return static_cast<int>(n);
}

class AsyncPoolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESTDB_REQUIRE(Db());
    auto pools = pg::AsyncPools::Open(Db().Dsn(), asynctest::AsConfigured());
    ASSERT_TRUE(pools) << pools.error().text();
    pools_ = std::move(*pools);
  }

  std::unique_ptr<pg::AsyncPools> pools_;
};

TEST_F(AsyncPoolsTest, EachContextKeepsItsOwnPoolAndItsConnections) {
  const int before = Sessions();
  asio::io_context first(1), second(1);
  Reached a1, a2, b1;
  // Each context runs on a thread of its own, as the server's I/O threads do.
  std::thread one([&] {
    a1 = offload::Await(first, Ask(*pools_));
    a2 = offload::Await(first, Ask(*pools_));
  });
  std::thread two([&] { b1 = offload::Await(second, Ask(*pools_)); });
  one.join();
  two.join();

  EXPECT_EQ(a1.pool, a2.pool) << "one context, one pool";
  EXPECT_EQ(a1.backend, a2.backend) << "its connection is reused";
  EXPECT_NE(a1.pool, b1.pool);
  EXPECT_NE(a1.backend, b1.backend);
  EXPECT_EQ(a1.pool, &pools_->For(first)) << "reached from outside the coroutine too";
  const pg::AsyncPool::Stats sum = pools_->Statistics();
  EXPECT_EQ(sum.open, 2);
  EXPECT_EQ(sum.in_use, 0);
  EXPECT_EQ(Sessions(), before + 2);
}

// A context that goes while a statement waits on the server takes its pool
// and connections with it, coroutine and all; the figures stay readable.
TEST_F(AsyncPoolsTest, APoolGoesWithItsContextMidStatement) {
  const int before = Sessions();
  std::optional<err::Result<pg::Result>> answered;
  {
    asio::io_context context(1);
    (void)offload::Await(context, Ask(*pools_));  // a connection, kept idle
    asynctest::Spawn(context, [&]() -> asio::awaitable<void> {
      pg::AsyncPool& pool = pools_->For(co_await asio::this_coro::executor);
      answered = co_await pool.Query("SELECT pg_sleep(1)");
    });
    context.restart();
    context.run_for(300ms);
    const pg::AsyncPool::Stats during = pools_->Statistics();
    EXPECT_EQ(during.open, 1);
    EXPECT_EQ(during.in_use, 1) << "the idle connection runs the sleep";
  }
  EXPECT_FALSE(answered.has_value()) << "the coroutine was destroyed, not resumed: "
                                     << (answered && !*answered ? answered->error().text() : "");
  EXPECT_EQ(pools_->Statistics().open, 0);
  // The server sees the session end (once the sleep is over).
  for (int i = 0; i < 200 && Sessions() > before; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Sessions(), before);
}

}  // namespace

// The asynchronous pool across a network path that goes silent: a relay
// between the pool and the server stops passing bytes without closing
// anything. Nothing may wait for ever, and the thread keeps serving the
// context's other work while statements wait.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "async_support.hpp"
#include "pg/async_pool.hpp"
#include "support/relay.hpp"
#include "support/testdb.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asynctest::Spawn;
using namespace std::chrono_literals;

// Generous: only "for ever" must fail.
constexpr auto kNotForEver = 30s;

TEST(AsyncPoolStall, SilentPathFailsInTimeWhileTheThreadWorksOnThenRecovers) {
  testdb::TestDatabase db("async_stall");
  TESTDB_REQUIRE(db);
  auto direct_settings = pg::ParseConnString(db.Dsn());
  ASSERT_TRUE(direct_settings) << direct_settings.error().text();
  testsupport::Relay relay(*direct_settings->Find("host"), std::stoi(*direct_settings->Find("port")));
  ASSERT_EQ(relay.Error(), "");

  asio::io_context context;
  // Short limits keep the test quick; the defaults are the conninfo tests' business.
  const std::string dsn = db.Dsn() + " host=127.0.0.1 port=" + std::to_string(relay.port()) +
                          " connect_timeout=2 options='-c statement_timeout=1000'";
  auto p = pg::AsyncPool::Open(context, dsn, {.max_connections = 2, .wait_limit = 500ms});
  ASSERT_TRUE(p) << p.error().text();
  pg::AsyncPool& pool = **p;
  auto d = pg::AsyncPool::Open(context, db.Dsn());  // not through the relay
  ASSERT_TRUE(d) << d.error().text();
  pg::AsyncPool& direct = **d;

  using Outcome = std::optional<err::Result<void>>;
  auto Ask = [&pool](Outcome* out) {
    return [&pool, out]() -> awaitable<void> {
      std::int32_t one = 0;
      *out = co_await pool.QueryRow("SELECT $1::int4", pg::Params(1), one);
    };
  };
  // Runs the context until its work is done, or for ever has passed.
  auto RunBounded = [&] {
    context.restart();
    context.run_for(kNotForEver);
  };
  // Two at once open both connections while the path passes bytes.
  Outcome warm[2];
  Spawn(context, Ask(&warm[0]));
  Spawn(context, Ask(&warm[1]));
  RunBounded();
  ASSERT_TRUE(warm[0] && *warm[0] && warm[1] && *warm[1]);
  ASSERT_EQ(pool.OpenConnections(), 2);

  relay.Stall();
  // Three statements, two connections: two are sent into the silence, the
  // third waits for a connection. Meanwhile a timer fires and a statement on another path is
  // answered, both before any stalled statement ends.
  Outcome first, second, third;
  bool timer_while_stalled = false, answer_while_stalled = false;
  Spawn(context, Ask(&first));
  Spawn(context, Ask(&second));
  Spawn(context, Ask(&third));
  Spawn(context, [&]() -> awaitable<void> {
    co_await asynctest::Pause(0ms);
    timer_while_stalled = !first && !second && !third;
    std::int32_t two = 0;
    auto e = co_await direct.QueryRow("SELECT 2", pg::Params(), two);
    EXPECT_TRUE(e) << e.error().text();
    answer_while_stalled = e && two == 2 && !first;
  });
  RunBounded();
  EXPECT_TRUE(first && second && third) << "statements still waiting after 30 s";
  relay.Resume();  // lets statements stuck for ever finish, so the test can
  asynctest::RunAll(context);
  EXPECT_TRUE(timer_while_stalled);
  EXPECT_TRUE(answer_while_stalled);
  ASSERT_TRUE(first && second && third);
  for (const Outcome* sent : {&first, &second}) {
    ASSERT_FALSE(**sent) << "a statement answered through a stalled path";
    EXPECT_EQ((*sent)->error().code(), err::Code::kDeadlineExceeded) << (*sent)->error().text();
    EXPECT_EQ((*sent)->error().text(), "pg: no answer from the server within 2000 ms; connection abandoned");
  }
  ASSERT_FALSE(*third);
  EXPECT_EQ(third->error().code(), err::Code::kUnavailable) << third->error().text();
  EXPECT_EQ(third->error().text(), "pg: no free connection within 500 ms (all 2 in use)");
  EXPECT_EQ(pool.OpenConnections(), 0) << "the silent connections are discarded";

  // A fresh connection through the silent path fails by its connect time-out.
  relay.Stall();
  Outcome connect;
  Spawn(context, Ask(&connect));
  RunBounded();
  EXPECT_TRUE(connect) << "connecting waited for ever";
  relay.Resume();
  asynctest::RunAll(context);
  ASSERT_TRUE(connect);
  ASSERT_FALSE(*connect);
  EXPECT_EQ(connect->error().code(), err::Code::kUnavailable) << connect->error().text();
  // As a blocking connect words it.
  EXPECT_EQ(connect->error().text(), "pg: connection to server at \"127.0.0.1\", port " +
                                         std::to_string(relay.port()) + " failed: timeout expired");

  // The path passes bytes again: the same pool works without a restart.
  Outcome again;
  Spawn(context, Ask(&again));
  RunBounded();
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again) << again->error().text();
  EXPECT_EQ(pool.OpenConnections(), 1);
}

}  // namespace

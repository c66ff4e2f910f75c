// Statements beside each other on one connection, when one of them waits,
// when its asker leaves, and when the connection is lost under them.
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async_support.hpp"
#include "cancel/executor.hpp"
#include "pg/async_connection.hpp"
#include "pg/async_pool.hpp"
#include "pg/conninfo.hpp"
#include "pg/errors.hpp"
#include "pg/read_only.hpp"
#include "support/relay.hpp"
#include "support/testdb.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asynctest::Pause;
using asynctest::RunAll;
using asynctest::Spawn;
using namespace std::chrono_literals;
using Answer = std::optional<err::Result<pg::Result>>;

testdb::TestDatabase& Db() {
  static testdb::TestDatabase db("async_pipeline");
  return db;
}

class AsyncPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override { TESTDB_REQUIRE(Db()); }

  std::unique_ptr<pg::AsyncPool> Open(const std::string& extra, pg::AsyncPool::Options options) {
    options.run_blocking = [this](std::function<void()> call) { asio::post(blocking, std::move(call)); };
    auto p = pg::AsyncPool::Open(context, Db().Dsn() + " " + extra, asynctest::AsConfigured(options));
    EXPECT_TRUE(p) << p.error().text();
    return p ? std::move(*p) : nullptr;
  }

  // Opens a connection and prepares the statement on it.
  void Warm(pg::AsyncPool& pool, const char* sql = "SELECT 1") {
    Spawn(context, [&]() -> awaitable<void> {
      auto e = co_await pool.Query(sql);
      EXPECT_TRUE(e) << e.error().text();
    });
    RunAll(context);
    context.restart();
  }

  std::int64_t Count(const std::string& sql) {
    std::int64_t n = -1;
    auto e = Db().QueryRow(sql, {}, n);
    EXPECT_TRUE(e) << e.error().text();
    return n;
  }

  // Runs the context until the condition holds (at most 30 s), the
  // context kept from running out of work meanwhile.
  template <class F>
  bool RunUntil(F done) {
    context.restart();
    const auto busy = asio::make_work_guard(context);
    for (int i = 0; i < 3000 && !done(); ++i) context.run_for(10ms);
    return done();
  }

  asio::thread_pool blocking{1};
  asio::io_context context;  // before the pools, which go first
};

constexpr const char* kLockWaiters =
    "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 4721 AND NOT granted "
    "AND database = (SELECT oid FROM pg_database WHERE datname = current_database())";

// A statement waits on a lock, sent on a connection that had been quiet; the
// statements that follow at once go to connections of their own (or wait
// for one, at the limit), never behind it.
TEST_F(AsyncPipelineTest, StatementsArrivingJustAfterOneThatWaitsNeverQueueBehindIt) {
  auto holder = Open("", {.max_connections = 1});
  auto roomy = Open("", {.max_connections = 4, .pipeline_depth = 8});
  auto full = Open("", {.max_connections = 1, .pipeline_depth = 8, .wait_limit = 300ms});
  ASSERT_TRUE(holder && roomy && full);
  // Prepared beforehand: the answer to a preparation would count as the
  // server's answering.
  constexpr const char* kWaits = "SELECT pg_advisory_xact_lock_shared(4721)";
  Warm(*roomy, kWaits);
  Warm(*full, kWaits);
  Spawn(context, [&]() -> awaitable<void> {
    auto e = co_await holder->Query("SELECT pg_advisory_lock(4721)");
    EXPECT_TRUE(e) << e.error().text();
  });
  RunAll(context);
  context.restart();
  // The connections' last answers are now well in the past.
  std::this_thread::sleep_for(pg::kPipelineWindow * 4);

  Answer blocked_roomy, blocked_full;
  std::vector<Answer> burst(3), at_limit(2);
  Spawn(context, [&]() -> awaitable<void> { blocked_roomy = co_await roomy->Query(kWaits); });
  Spawn(context, [&]() -> awaitable<void> { blocked_full = co_await full->Query(kWaits); });
  for (auto& out : burst)
    Spawn(context, [&]() -> awaitable<void> { out = co_await roomy->Query("SELECT 1"); });
  for (auto& out : at_limit)
    Spawn(context, [&]() -> awaitable<void> { out = co_await full->Query("SELECT 1"); });
  ASSERT_TRUE(RunUntil([&] {
    return std::ranges::all_of(burst, [](const Answer& a) { return a.has_value(); }) &&
           std::ranges::all_of(at_limit, [](const Answer& a) { return a.has_value(); });
  }));
  EXPECT_EQ(Count(kLockWaiters), 2) << "both waiting statements still wait";
  for (const Answer& a : burst) EXPECT_TRUE(*a) << a->error().text();
  for (const Answer& a : at_limit) {
    ASSERT_FALSE(*a) << "a statement was sent behind the one that waits";
    EXPECT_EQ(a->error().text(), "pg: no free connection within 300 ms (all 1 in use)");
  }
  EXPECT_FALSE(blocked_roomy || blocked_full);

  Spawn(context, [&]() -> awaitable<void> {
    auto e = co_await holder->Query("SELECT pg_advisory_unlock(4721)");
    EXPECT_TRUE(e) << e.error().text();
  });
  ASSERT_TRUE(RunUntil([&] { return blocked_roomy && blocked_full; }));
  EXPECT_TRUE(*blocked_roomy) << blocked_roomy->error().text();
  EXPECT_TRUE(*blocked_full) << blocked_full->error().text();
}

// [A, X] share the only connection and W waits for it; X's asker leaves
// while A runs. X is cancelled once it is the server's, and the cancel
// request never reaches W, whose asker stayed.
TEST_F(AsyncPipelineTest, ACancelRequestReachesOnlyTheStatementItIsFor) {
  // The window is wide so that X surely goes beside A.
  auto pool = Open("application_name=async_cancel_race",
                   {.max_connections = 1, .pipeline_depth = 2, .pipeline_window = 60s});
  ASSERT_TRUE(pool);
  Warm(*pool);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    cancel::Work leaver(context);
    Answer a, x, w;
    Spawn(context, [&]() -> awaitable<void> { a = co_await pool->Query("SELECT pg_sleep(0.05)"); });
    asio::co_spawn(
        cancel::Executor(leaver), [&]() -> awaitable<void> { x = co_await pool->Query("SELECT 2"); },
        asio::detached);
    Spawn(context, [&]() -> awaitable<void> { w = co_await pool->Query("SELECT pg_sleep(0.05), 3"); });
    const std::uint64_t waits = pool->Statistics().waits;
    ASSERT_TRUE(RunUntil([&] { return pool->Statistics().waits > waits || w; }));
    leaver.signal.Raise();
    ASSERT_TRUE(RunUntil([&] { return a && x && w; }));
    EXPECT_TRUE(*a) << a->error().text();
    ASSERT_FALSE(*x);
    EXPECT_EQ(x->error(), pg::ErrCancelled);
    EXPECT_TRUE(*w) << "the cancel request reached the statement after: " << w->error().text();
  }
  EXPECT_EQ(pool->Statistics().discarded, 0u);
}

// The server ends a session while statements of several coroutines share
// it: each is answered or fails within a second, never at its deadline.
// Reads go again on a fresh connection; writes, the one under way and one
// behind it, are reported, not repeated.
// The connections opened meanwhile (which may take the numbers of closed
// descriptors) keep working.
TEST_F(AsyncPipelineTest, ALostConnectionFailsItsStatementsAtOnceAndReadsGoAgain) {
  ASSERT_EQ(Db().Exec("CREATE TABLE IF NOT EXISTS lost_writes (n int)"), "");
  // Statements end at 5 s on the server and their answers at 6 s here: a
  // deaf socket shows as a statement that takes that long.
  auto pool = Open("application_name=async_lost options='-c statement_timeout=5000'",
                   {.max_connections = 4, .pipeline_depth = 8, .pipeline_window = 60s});
  ASSERT_TRUE(pool);
  Warm(*pool);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Answer sleeper, write;
    std::vector<Answer> reads(4);
    Spawn(context, [&]() -> awaitable<void> {
      sleeper = co_await pool->Query("INSERT INTO lost_writes SELECT 2 FROM pg_sleep(2)");
    });
    for (auto& out : reads)
      Spawn(context, [&]() -> awaitable<void> { out = co_await pool->Query("SELECT 1"); });
    Spawn(context,
          [&]() -> awaitable<void> { write = co_await pool->Query("INSERT INTO lost_writes VALUES (1)"); });
    ASSERT_TRUE(RunUntil([&] {
      return Count(
                 "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'async_lost' AND "
                 "wait_event = 'PgSleep'") == 1;
    }));
    auto ended = std::async(std::launch::async, [] {
      return Db().Exec(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'async_lost' "
          "AND wait_event = 'PgSleep'");
    });
    ASSERT_TRUE(RunUntil([&] { return ended.wait_for(0s) == std::future_status::ready; }));
    ASSERT_EQ(ended.get(), "");
    const auto lost_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunUntil([&] {
      return sleeper && write && std::ranges::all_of(reads, [](const Answer& a) { return a.has_value(); });
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - lost_at, 1s);
    for (const Answer& a : reads) EXPECT_TRUE(*a) << "a read was not sent again: " << a->error().text();
    for (const Answer* lost : {&sleeper, &write}) {
      ASSERT_FALSE(**lost) << "a write lost with its connection was repeated";
      EXPECT_EQ((*lost)->error().code(), err::Code::kUnavailable);
    }
    EXPECT_EQ(Count("SELECT count(*) FROM lost_writes"), 0);

    // Every connection left answers at once, many at a time.
    std::vector<Answer> after(16);
    const auto asked_at = std::chrono::steady_clock::now();
    for (auto& out : after)
      Spawn(context, [&]() -> awaitable<void> { out = co_await pool->Query("SELECT 2"); });
    ASSERT_TRUE(
        RunUntil([&] { return std::ranges::all_of(after, [](const Answer& a) { return a.has_value(); }); }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 1s);
    for (const Answer& a : after) EXPECT_TRUE(*a) << a->error().text();
  }
}

// Statements of several coroutines queued in one turn of the loop share a
// send and a connection, each still its own transaction: the one that fails
// ends only itself, and the others are answered, in the order asked.
TEST_F(AsyncPipelineTest, StatementsQueuedTogetherAreAnsweredEachOnItsOwn) {
  auto pool = Open("", {.max_connections = 1, .pipeline_depth = 8, .pipeline_window = 60s});
  ASSERT_TRUE(pool);
  constexpr const char* kDivide = "SELECT 12 / $1::int4";
  Spawn(context, [&]() -> awaitable<void> {
    auto e = co_await pool->Query(kDivide, pg::Params(1));
    EXPECT_TRUE(e) << e.error().text();
  });
  RunAll(context);
  context.restart();
  const int divisors[] = {1, 2, 0, 3, 4, 0, 6};
  std::vector<Answer> answers(std::size(divisors));
  std::vector<int> order;
  for (size_t i = 0; i < answers.size(); ++i) {
    Spawn(context, [&, i]() -> awaitable<void> {
      answers[i] = co_await pool->Query(kDivide, pg::Params(divisors[i]));
      order.push_back(static_cast<int>(i));
    });
  }
  ASSERT_TRUE(
      RunUntil([&] { return std::ranges::all_of(answers, [](const Answer& a) { return a.has_value(); }); }));
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(divisors[i]);
    if (divisors[i] == 0) {
      ASSERT_FALSE(*answers[i]);
      EXPECT_EQ(answers[i]->error().code(), err::Code::kInvalidArgument) << answers[i]->error().text();
      EXPECT_EQ(answers[i]->error().text(), "ERROR: division by zero (SQLSTATE 22012)");
    } else {
      ASSERT_TRUE(*answers[i]) << answers[i]->error().text();
      EXPECT_EQ((*answers[i])->At(0, 0).text, std::to_string(12 / divisors[i]));
    }
  }
  EXPECT_EQ(order, std::vector<int>({0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(pool->OpenConnections(), 1);
  EXPECT_EQ(pool->Statistics().discarded, 0u);
}

// The path resets the connection while a write is under way on it, and two
// more writes are queued beside it before this side has seen the reset: the
// one under way is reported (it may have run), the two that never left run
// once each, on a fresh connection.
TEST_F(AsyncPipelineTest, WritesThatNeverLeftALostConnectionRunOnceOnAFreshOne) {
  ASSERT_EQ(Db().Exec("CREATE TABLE IF NOT EXISTS unsent_writes (n int)"), "");
  auto settings = pg::ParseConnString(Db().Dsn());
  ASSERT_TRUE(settings) << settings.error().text();
  testsupport::Relay relay(*settings->Find("host"), std::stoi(*settings->Find("port")));
  ASSERT_EQ(relay.Error(), "");
  // The server gives the write up once its client has gone.
  auto pool = Open("host=127.0.0.1 port=" + std::to_string(relay.port()) +
                       " application_name=async_unsent options='-c client_connection_check_interval=50'",
                   {.max_connections = 2, .pipeline_depth = 8, .pipeline_window = 60s});
  ASSERT_TRUE(pool);
  constexpr const char* kWrite = "INSERT INTO unsent_writes VALUES ($1)";
  Spawn(context, [&]() -> awaitable<void> {
    auto e = co_await pool->Query(kWrite, pg::Params(-1));  // prepared: each write below is one command
    EXPECT_TRUE(e) << e.error().text();
  });
  RunAll(context);
  context.restart();
  Answer sleeper;
  Spawn(context, [&]() -> awaitable<void> {
    sleeper = co_await pool->Query("INSERT INTO unsent_writes SELECT 0 FROM pg_sleep(3)");
  });
  ASSERT_TRUE(RunUntil([&] {
    return Count(
               "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'async_unsent' AND "
               "wait_event = 'PgSleep'") == 1;
  }));
  // The context does not run: the writes are queued on the connection
  // before its reader sees the reset.
  relay.Reset();
  std::vector<Answer> writes(2);
  for (size_t i = 0; i < writes.size(); ++i)
    Spawn(context,
          [&, i]() -> awaitable<void> { writes[i] = co_await pool->Query(kWrite, pg::Params(i + 1)); });
  ASSERT_TRUE(RunUntil([&] { return sleeper && writes[0] && writes[1]; }));
  ASSERT_FALSE(*sleeper) << "a write lost with its connection was repeated";
  EXPECT_EQ(sleeper->error().code(), err::Code::kUnavailable) << sleeper->error().text();
  for (const Answer& a : writes)
    EXPECT_TRUE(*a) << "a write that never left was not run: " << a->error().text();
  EXPECT_EQ(Count("SELECT count(*) FROM unsent_writes WHERE n = 1"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM unsent_writes WHERE n = 2"), 1);
}

// A connection whose server went is destroyed after a new one took the
// number of the descriptor libpq closed: the new one goes on answering.
TEST_F(AsyncPipelineTest, ADeadConnectionLeavesTheSocketThatReusedItsNumberAlone) {
  auto settings = pg::ParseConnString(Db().Dsn());
  ASSERT_TRUE(settings) << settings.error().text();
  std::unique_ptr<pg::AsyncConnection> dead, fresh;
  std::optional<pg::AsyncConnection::Outcome> pid, lost, answered;
  auto Open = [&](std::unique_ptr<pg::AsyncConnection>& into) {
    Spawn(context, [&]() -> awaitable<void> {
      auto opened = co_await pg::AsyncConnection::Open(context, *settings, {});
      EXPECT_TRUE(opened) << opened.error().text();
      if (opened) into = std::move(*opened);
    });
    RunAll(context);
    ASSERT_TRUE(into);
  };
  auto Run = [&](pg::AsyncConnection& c, const char* sql, std::optional<pg::AsyncConnection::Outcome>& out) {
    Spawn(context, [&c, sql, &out]() -> awaitable<void> { out = co_await c.Run(sql, nullptr, 0, nullptr); });
  };
  Open(dead);
  Run(*dead, "SELECT pg_backend_pid()", pid);
  RunAll(context);
  ASSERT_TRUE(pid && pid->result) << pid->result.error().text();
  ASSERT_EQ(Db().Exec("SELECT pg_terminate_backend(" + std::string(pid->result->At(0, 0).text) + ", 10000)"),
            "");
  Run(*dead, "SELECT 1", lost);
  RunAll(context);
  ASSERT_TRUE(lost);
  EXPECT_FALSE(lost->result);
  EXPECT_TRUE(lost->lost);

  Open(fresh);
  dead.reset();
  Run(*fresh, "SELECT 2", answered);
  ASSERT_TRUE(RunUntil([&] { return answered.has_value(); })) << "the new connection's socket went deaf";
  EXPECT_TRUE(answered->result) << answered->result.error().text();
}

TEST(OnlyReads, ToldFromTheText) {
  struct Case {
    const char* sql;
    bool reads;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"SELECT 1", true},
           {"  select id FROM accounts WHERE username = $1", true},
           {"WITH a AS (SELECT 1) SELECT * FROM a", true},
           {"SELECT pg_sleep(1)", true},
           {"SELECT id FROM accounts FOR UPDATE", false},
           {"SELECT * FROM t FOR SHARE", false},
           {"WITH d AS (DELETE FROM t RETURNING id) SELECT id FROM d", false},
           {"SELECT nextval('s')", false},
           {"SELECT pg_advisory_lock(1)", false},
           {"SELECT x INTO copy_of_t FROM t", false},
           {"INSERT INTO t VALUES (1)", false},
           {"UPDATE t SET n = 1", false},
           {"VALUES (1)", false},
           {"", false},
           {"SELECT 'update'", false},  // a word in a literal only costs the retry
       }) {
    EXPECT_EQ(pg::OnlyReads(c.sql), c.reads) << c.sql;
  }
}

}  // namespace

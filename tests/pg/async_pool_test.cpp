// The asynchronous pool against a real PostgreSQL server (TEST_PG_ADMIN_DSN),
// its coroutines run by the test's own thread.
#include "pg/async_pool.hpp"
#include "pg/pipeline_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>

#include "async_support.hpp"
#include "cancel/executor.hpp"
#include "pg/conninfo.hpp"
#include "pg/errors.hpp"
#include "support/ports.hpp"
#include "support/testdb.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asynctest::Pause;
using asynctest::RunAll;
using asynctest::Spawn;
using namespace std::chrono_literals;

testdb::TestDatabase& Db() {
  static testdb::TestDatabase db("async_pool");
  return db;
}

class AsyncPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { TESTDB_REQUIRE(Db()); }

  std::unique_ptr<pg::AsyncPool> Open(const std::string& extra = "", pg::AsyncPool::Options options = {}) {
    auto p = pg::AsyncPool::Open(context, Db().Dsn() + " " + extra, asynctest::AsConfigured(options));
    EXPECT_TRUE(p) << p.error().text();
    return p ? std::move(*p) : nullptr;
  }

  // Sessions of the application that are inside pg_sleep. Only those count:
  // a connection's own setup and a statement's preparation are also
  // "active", for an instant each.
  std::int64_t SessionsSleeping(const std::string& application) {
    std::int64_t n = -1;
    auto e = Db().QueryRow(
        "SELECT count(*) FROM pg_stat_activity WHERE application_name = $1 AND wait_event = 'PgSleep'",
        {application}, n);
    EXPECT_TRUE(e) << e.error().text();
    return n;
  }

  // Declared first: every pool of a test goes before its context.
  asio::io_context context;
};

// Advisory locks of the test database that a session waits for.
constexpr const char* kLockWaiters =
    "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = $1 AND NOT granted "
    "AND database = (SELECT oid FROM pg_database WHERE datname = current_database())";

TEST_F(AsyncPoolTest, ParametersAndRowsRoundTrip) {
  auto pool = Open();
  ASSERT_TRUE(pool);
  // Four megabytes fill the socket's buffer: the statement is sent in parts.
  const std::string megabytes(4 << 20, 'x');
  const std::vector<std::string> texts = {
      "",
      "O'Brien",
      "Robert'); DROP TABLE accounts;--",
      "back\\slash \\x00 \\\\",
      "$1 $2 ? %s",
      "\"double\" and 'single'",
      "naïve 日本語 🎮",
      "line\nbreak\ttab\r",
      megabytes,
  };
  std::vector<std::string> got(texts.size());
  std::int64_t big = 0;
  bool flag = false;
  std::optional<std::int32_t> none = 7;
  std::optional<err::Result<std::int64_t>> inserted, deleted;
  std::optional<err::Result<pg::Result>> rows;
  std::optional<err::Result<void>> nul;
  int open_after_nul = -1;
  Spawn(context, [&]() -> awaitable<void> {
    for (size_t i = 0; i < texts.size(); ++i) {
      auto e = co_await pool->QueryRow("SELECT $1::text", pg::Params(texts[i]), got[i]);
      EXPECT_TRUE(e) << e.error().text();
    }
    auto e = co_await pool->QueryRow("SELECT $1::int8, $2::bool, $3::int4",
                                     pg::Params(std::int64_t{-9007199254740993}, true, std::nullopt), big,
                                     flag, none);
    EXPECT_TRUE(e) << e.error().text();

    inserted = co_await pool->Exec(
        "INSERT INTO accounts (username, password, firstname, lastname, email, created) "
        "VALUES ($1, $2, '', '', '', NOW()), ($3, $2, '', '', '', NOW())",
        pg::Params("async-a", "pw", "async-b"));
    const std::vector<pg::Param> pattern = {"async-%"};
    rows = co_await pool->Query("SELECT username FROM accounts WHERE username LIKE $1 ORDER BY username",
                                pattern);
    deleted = co_await pool->Exec("DELETE FROM accounts WHERE username LIKE 'async-%'");
  });
  RunAll(context);
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(got[i], texts[i]) << "length " << texts[i].size();
  EXPECT_EQ(big, -9007199254740993);
  EXPECT_TRUE(flag);
  EXPECT_FALSE(none.has_value());
  ASSERT_TRUE(inserted && *inserted) << inserted->error().text();
  EXPECT_EQ(**inserted, 2);
  ASSERT_TRUE(rows && *rows) << rows->error().text();
  ASSERT_EQ((*rows)->RowCount(), 2);
  EXPECT_EQ((*rows)->At(1, 0).text, "async-b");
  ASSERT_TRUE(deleted && *deleted);
  EXPECT_EQ(**deleted, 2);

  // A parameter the protocol cannot carry is refused before anything
  // connects, and named by its place.
  auto fresh = Open();
  Spawn(context, [&]() -> awaitable<void> {
    std::string s;
    nul =
        co_await fresh->QueryRow("SELECT $1::text, $2::text", pg::Params("ok", std::string("a\0b", 3)), s, s);
    open_after_nul = fresh->OpenConnections();
  });
  RunAll(context);
  ASSERT_TRUE(nul && !*nul);
  EXPECT_EQ(nul->error().code(), err::Code::kInvalidArgument);
  EXPECT_EQ(nul->error().text(), "pg: parameter $2 contains a NUL byte, which text cannot hold");
  EXPECT_EQ(open_after_nul, 0);
}

TEST_F(AsyncPoolTest, StatementsArePreparedOncePerConnection) {
  auto pool = Open("", {.max_connections = 1});
  ASSERT_TRUE(pool);
  std::int64_t count = -1;
  std::set<std::int32_t> backends;
  Spawn(context, [&]() -> awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      std::int32_t v = 0, backend = 0;
      auto e = co_await pool->QueryRow("SELECT $1::int4 + 1, pg_backend_pid()", pg::Params(i), v, backend);
      EXPECT_TRUE(e) << e.error().text();
      EXPECT_EQ(v, i + 1);
      backends.insert(backend);
    }
    auto e = co_await pool->QueryRow(
        "SELECT count(*) FROM pg_prepared_statements WHERE statement = 'SELECT $1::int4 + 1, "
        "pg_backend_pid()'",
        pg::Params(), count);
    EXPECT_TRUE(e) << e.error().text();
  });
  RunAll(context);
  EXPECT_EQ(backends.size(), 1u);
  EXPECT_EQ(count, 1);
}

// Without named statements (behind a pooler in transaction mode) nothing is
// prepared in the session, and a failure still carries the server's code.
TEST_F(AsyncPoolTest, UnnamedStatementsLeaveNothingPreparedAndKeepTheirCodes) {
  auto pool = Open("", {.max_connections = 1, .named_statements = false});
  ASSERT_TRUE(pool);
  std::int64_t prepared = -1;
  std::optional<err::Result<pg::Result>> failed;
  Spawn(context, [&]() -> awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      std::int32_t v = 0;
      auto e = co_await pool->QueryRow("SELECT $1::int4 + 1", pg::Params(i), v);
      EXPECT_TRUE(e) << e.error().text();
      EXPECT_EQ(v, i + 1);
    }
    auto e = co_await pool->QueryRow("SELECT count(*) FROM pg_prepared_statements", pg::Params(), prepared);
    EXPECT_TRUE(e) << e.error().text();
    failed = co_await pool->Query("SELECT 1 / $1::int4", pg::Params(0));
  });
  RunAll(context);
  EXPECT_EQ(prepared, 0);
  ASSERT_TRUE(failed && !*failed);
  EXPECT_EQ(failed->error().code(), err::Code::kInvalidArgument);
  EXPECT_TRUE(failed->error().text().ends_with("(SQLSTATE 22012)")) << failed->error().text();
}

TEST_F(AsyncPoolTest, CodesComeFromTheSqlState) {
  auto pool = Open("", {.max_connections = 1});
  auto timed = Open("options='-c statement_timeout=50'");
  ASSERT_TRUE(pool && timed);
  struct Case {
    const char* sql;
    const char* param;  // $1, or none
    err::Code want;
    const char* text;  // the whole text, or its end after "..."
  };
  const Case cases[] = {
      {"INSERT INTO async_codes VALUES (1, 2)", nullptr, err::Code::kAlreadyExists, "...(SQLSTATE 23505)"},
      {"INSERT INTO async_codes VALUES (2, NULL)", nullptr, err::Code::kInvalidArgument,
       "...(SQLSTATE 23502)"},
      {"SELECT 'bad \xff byte'::text", nullptr, err::Code::kInvalidArgument,
       "ERROR: invalid byte sequence for encoding \"UTF8\": 0xff (SQLSTATE 22021)"},
      // Text that is not UTF-8 travels as a parameter too: the server's error.
      {"SELECT $1::text", "bad \xff\xfe byte", err::Code::kInvalidArgument,
       "ERROR: invalid byte sequence for encoding \"UTF8\": 0xff (SQLSTATE 22021)"},
      {"SELEKT 1", nullptr, err::Code::kInternal,
       "ERROR: syntax error at or near \"SELEKT\" (SQLSTATE 42601)"},
  };
  std::vector<std::optional<err::Result<pg::Result>>> got(std::size(cases));
  std::optional<err::Result<pg::Result>> canceled, no_rows;
  std::optional<err::Result<void>> no_row;
  std::set<std::int32_t> backends;
  Spawn(context, [&]() -> awaitable<void> {
    auto made =
        co_await pool->Exec("CREATE TABLE IF NOT EXISTS async_codes (k int PRIMARY KEY, v int NOT NULL)");
    EXPECT_TRUE(made) << made.error().text();
    made = co_await pool->Exec("INSERT INTO async_codes VALUES (1, 1) ON CONFLICT DO NOTHING");
    EXPECT_TRUE(made) << made.error().text();
    for (size_t i = 0; i < std::size(cases); ++i) {
      if (cases[i].param) {
        const std::vector<pg::Param> params = {cases[i].param};
        got[i] = co_await pool->Query(cases[i].sql, params);
      } else {
        got[i] = co_await pool->Query(cases[i].sql);
      }
      // A statement's error leaves its connection in use.
      std::int32_t backend = 0;
      auto e = co_await pool->QueryRow("SELECT pg_backend_pid()", pg::Params(), backend);
      EXPECT_TRUE(e);
      backends.insert(backend);
    }
    std::int32_t id = 0;
    no_row = co_await pool->QueryRow("SELECT k FROM async_codes WHERE k = $1", pg::Params(-1), id);
    no_rows = co_await pool->Query("SELECT k FROM async_codes WHERE k = $1", pg::Params(-1));
    canceled = co_await timed->Query("SELECT pg_sleep(2)");
  });
  RunAll(context);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_TRUE(got[i] && !*got[i]) << c.sql;
    const err::Error& e = got[i]->error();
    EXPECT_EQ(e.code(), c.want) << c.sql << ": " << e.text();
    const std::string_view want = c.text;
    if (want.starts_with("..."))
      EXPECT_TRUE(e.text().starts_with("ERROR: ") && e.text().ends_with(want.substr(3))) << e.text();
    else
      EXPECT_EQ(e.text(), want);
  }
  EXPECT_EQ(backends.size(), 1u);
  EXPECT_EQ(pool->Statistics().discarded, 0u);
  ASSERT_TRUE(no_row && !*no_row);
  EXPECT_EQ(no_row->error(), pg::ErrNoRows);
  // All rows of none is no error.
  ASSERT_TRUE(no_rows && *no_rows) << no_rows->error().text();
  EXPECT_EQ((*no_rows)->RowCount(), 0);
  ASSERT_TRUE(canceled && !*canceled);
  EXPECT_EQ(canceled->error().code(), err::Code::kDeadlineExceeded);
  EXPECT_EQ(canceled->error().text(), "ERROR: canceling statement due to statement timeout (SQLSTATE 57014)");
}

// A value its destination cannot hold is a clear error, never a guess; an
// optional destination reads NULL as empty.
TEST_F(AsyncPoolTest, NullsAndNumbersScanOrSayWhyNot) {
  auto pool = Open();
  ASSERT_TRUE(pool);
  std::int32_t i = 7;
  std::string s = "untouched";
  std::optional<std::int32_t> oi = 7;
  std::optional<std::string> os = "x";
  std::optional<err::Result<void>> null_int, null_text, nullable, too_big, too_few, part, past_end;
  std::string part_read;
  Spawn(context, [&]() -> awaitable<void> {
    null_int = co_await pool->QueryRow("SELECT NULL::int4 AS id", pg::Params(), i);
    null_text = co_await pool->QueryRow("SELECT NULL::text AS name", pg::Params(), s);
    nullable = co_await pool->QueryRow("SELECT NULL::int4, NULL::text", pg::Params(), oi, os);
    too_big = co_await pool->QueryRow("SELECT 2147483648::int8 AS big", pg::Params(), i);
    too_few = co_await pool->QueryRow("SELECT 1, 2", pg::Params(), i);
    // A part of a row: from a column on, never past its end.
    auto joined = co_await pool->Query("SELECT 1, 'two'::text AS two, 3");
    if (!joined) co_return;
    std::int32_t third = 0;
    std::string second;
    part = joined->ScanFrom(0, 1, second, third);
    past_end = joined->ScanFrom(0, 2, third, third);
    part_read = second + "," + std::to_string(third);
  });
  RunAll(context);
  ASSERT_TRUE(null_int && !*null_int);
  EXPECT_EQ(null_int->error().text(), "pg: can't scan NULL into int32 (column \"id\")");
  EXPECT_EQ(null_int->error().code(), err::Code::kInternal);
  ASSERT_TRUE(null_text && !*null_text);
  EXPECT_EQ(null_text->error().text(), "pg: can't scan NULL into string (column \"name\")");
  ASSERT_TRUE(nullable && *nullable) << nullable->error().text();
  EXPECT_FALSE(oi.has_value());
  EXPECT_FALSE(os.has_value());
  ASSERT_TRUE(too_big && !*too_big);
  EXPECT_NE(too_big->error().text().find("out of range"), std::string::npos) << too_big->error().text();
  ASSERT_TRUE(too_few && !*too_few);
  EXPECT_NE(too_few->error().text().find("2 columns"), std::string::npos) << too_few->error().text();
  ASSERT_TRUE(part && *part) << part->error().text();
  EXPECT_EQ(part_read, "two,3");
  ASSERT_TRUE(past_end && !*past_end);
  EXPECT_NE(past_end->error().text().find("3 columns"), std::string::npos) << past_end->error().text();
}

// The connection asks for ISO output whatever the session's DateStyle, and a
// timestamptz is the same instant whatever its time zone (here +05:45).
TEST_F(AsyncPoolTest, TimestampsReadInAnySessionTimeZone) {
  auto pool = Open("options='-c TimeZone=Asia/Kathmandu -c DateStyle=German'");
  ASSERT_TRUE(pool);
  std::chrono::sys_seconds t{};
  std::string shown;
  Spawn(context, [&]() -> awaitable<void> {
    auto e = co_await pool->QueryRow("SELECT '2024-05-01 14:00:00+02'::timestamptz, $1::timestamptz::text",
                                     pg::Params("2024-05-01 14:00:00+02"), t, shown);
    EXPECT_TRUE(e) << e.error().text();
  });
  RunAll(context);
  EXPECT_EQ(t, std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours{12});
  EXPECT_EQ(shown, "2024-05-01 17:45:00+05:45") << "the session's own time zone and ISO output";
}

// Many coroutines of one thread share the pool's few connections: all of
// them are used, never more, the rest wait their turn, and no thread starts.
TEST_F(AsyncPoolTest, ManyCoroutinesShareAFewConnectionsOnOneThread) {
  const int threads_before = asynctest::ThreadCount();
  auto pool = Open("application_name=async_share", {.max_connections = 3});
  ASSERT_TRUE(pool);
  constexpr int kCoroutines = 40;
  int failures = 0;
  std::int64_t most_sessions = 0;
  std::set<std::int32_t> backends;
  int most_threads = 0;
  for (int i = 0; i < kCoroutines; ++i) {
    Spawn(context, [&]() -> awaitable<void> {
      std::int64_t sessions = 0;
      std::int32_t backend = 0;
      auto e = co_await pool->QueryRow(
          "SELECT (SELECT count(*) FROM pg_stat_activity WHERE application_name = 'async_share'), "
          "pg_backend_pid()",
          pg::Params(), sessions, backend);
      if (!e) {
        ++failures;
        ADD_FAILURE() << e.error().text();
      }
      most_sessions = std::max(most_sessions, sessions);
      backends.insert(backend);
      most_threads = std::max(most_threads, asynctest::ThreadCount());
    });
  }
  RunAll(context);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(backends.size(), 3u) << "every connection the pool may open is used";
  EXPECT_LE(most_sessions, 3);
  const pg::AsyncPool::Stats s = pool->Statistics();
  EXPECT_EQ(s.open, 3);
  EXPECT_EQ(s.in_use, 0);
  EXPECT_EQ(s.waits, std::uint64_t{kCoroutines - 3});  // all but the first three found every connection taken
  EXPECT_EQ(s.wait_timeouts, 0u);
  EXPECT_EQ(most_threads, threads_before);
}

// With a pipeline depth, statements share a connection that is answering:
// they go out together, each gets its own answer (in the order sent), and a
// failing one fails alone. Once the pool has connections, a burst rides on
// one of them, even a statement new to it (prepared by the first, sent
// unnamed by the others meanwhile).
TEST_F(AsyncPoolTest, PipelinedStatementsEachGetTheirOwnAnswer) {
  auto pool = Open("", {.max_connections = 4, .pipeline_depth = 64});
  ASSERT_TRUE(pool);
  constexpr int kCoroutines = 40;
  // A burst of the statement; how many statements each backend answered.
  auto Burst = [&](const char* sql) {
    std::map<std::int32_t, int> backends;
    for (int i = 0; i < kCoroutines; ++i) {
      Spawn(context, [&, i]() -> awaitable<void> {
        std::int32_t echoed = -1, quotient = -1, backend = 0;
        auto e = co_await pool->QueryRow(sql, pg::Params(i), echoed, quotient, backend);
        if (i % 7 == 0) {  // 100 / 0
          if (e) {
            ADD_FAILURE() << i << " divided by zero";
          } else {
            EXPECT_EQ(e.error().code(), err::Code::kInvalidArgument) << e.error().text();
          }
          co_return;
        }
        EXPECT_TRUE(e) << i << ": " << e.error().text();
        EXPECT_EQ(echoed, i);
        EXPECT_EQ(quotient, 100 / (i % 7));
        ++backends[backend];
      });
    }
    RunAll(context);
    return backends;
  };
  EXPECT_LE(Burst("SELECT $1::int, 100 / ($1::int % 7), pg_backend_pid()").size(), 4u);
  // All on one, unless the machine is so busy that a few milliseconds pass
  // between two of them without an answer.
  int most = 0;
  for (auto [backend, answered] : Burst("SELECT $1::int, 100 / ($1::int % 7), pg_backend_pid() /* new */"))
    most = std::max(most, answered);
  EXPECT_GT(most, kCoroutines * 6 / 7 / 2) << "the burst was not carried by one connection";
  const pg::AsyncPool::Stats s = pool->Statistics();
  EXPECT_EQ(s.in_use, 0);
  EXPECT_EQ(s.wait_timeouts, 0u);
  EXPECT_EQ(s.discarded, 0u) << "a failed statement spoilt its connection";
}

// A statement is never queued behind one the server has stopped answering
// (it waits for a lock): it goes to another connection, or waits for one.
TEST_F(AsyncPoolTest, PipelinedStatementsAvoidAConnectionThatStoppedAnswering) {
  auto holder = Open("", {.max_connections = 1});
  auto two = Open("", {.max_connections = 2, .pipeline_depth = 8});
  auto one = Open("", {.max_connections = 1, .pipeline_depth = 8, .wait_limit = 100ms});
  ASSERT_TRUE(holder && two && one);
  std::optional<err::Result<pg::Result>> blocked_two, blocked_one, quick, gave_up;
  bool quick_while_blocked = false;
  Spawn(context, [&]() -> awaitable<void> {
    auto locked = co_await holder->Query("SELECT pg_advisory_lock(4713)");
    EXPECT_TRUE(locked) << locked.error().text();
    for (auto [pool, out] : {std::pair{two.get(), &blocked_two}, std::pair{one.get(), &blocked_one}}) {
      Spawn(context, [pool, out]() -> awaitable<void> {
        *out = co_await pool->Query("SELECT pg_advisory_xact_lock_shared(4713)");
      });
    }
    for (std::int64_t waiting = 0; waiting < 2;) {
      co_await Pause(10ms);
      auto e = co_await holder->QueryRow(kLockWaiters, pg::Params(4713), waiting);
      EXPECT_TRUE(e) << e.error().text();
      if (!e) co_return;
    }
    co_await Pause(pg::kPipelineWindow + 10ms);
    quick = co_await two->Query("SELECT 1");
    quick_while_blocked = !blocked_two;
    gave_up = co_await one->Query("SELECT 1");
    auto unlocked = co_await holder->Query("SELECT pg_advisory_unlock(4713)");
    EXPECT_TRUE(unlocked) << unlocked.error().text();
  });
  context.run_for(30s);
  ASSERT_TRUE(quick && gave_up && blocked_two && blocked_one);
  EXPECT_TRUE(*quick) << quick->error().text();
  EXPECT_TRUE(quick_while_blocked) << "the statement waited behind the blocked one";
  EXPECT_EQ(two->Statistics().open, 2);
  ASSERT_FALSE(*gave_up);
  EXPECT_EQ(gave_up->error().text(), "pg: no free connection within 100 ms (all 1 in use)");
  for (auto* held : {&blocked_two, &blocked_one}) EXPECT_TRUE(**held) << (*held)->error().text();
}

// A statement whose asker leaves while another is under way beside it is not
// cancelled on the server (the request could reach the other one): its
// answer is dropped, the other's comes, and the connection is lent again.
TEST_F(AsyncPoolTest, AskerLeavingBesideAnotherStatementHasItsAnswerDropped) {
  asio::thread_pool blocking(1);
  auto pool =
      Open("application_name=async_beside",
           {.max_connections = 1, .pipeline_depth = 4, .run_blocking = [&](std::function<void()> call) {
              asio::post(blocking, std::move(call));
            }});
  ASSERT_TRUE(pool);
  Spawn(context, [&]() -> awaitable<void> {
    auto e = co_await pool->Query("SELECT 1");
    EXPECT_TRUE(e) << e.error().text();
  });
  RunAll(context);
  context.restart();
  cancel::Work sleeper(context), leaver(context);
  std::optional<err::Result<pg::Result>> slept, left;
  asio::co_spawn(
      cancel::Executor(sleeper),
      [&]() -> awaitable<void> { slept = co_await pool->Query("SELECT pg_sleep(0.5)"); }, asio::detached);
  asio::co_spawn(
      cancel::Executor(leaver), [&]() -> awaitable<void> { left = co_await pool->Query("SELECT 2"); },
      asio::detached);
  for (int i = 0; i < 3000 && SessionsSleeping("async_beside") == 0 && !slept; ++i) context.run_for(10ms);
  ASSERT_EQ(SessionsSleeping("async_beside"), 1);
  EXPECT_FALSE(left) << "the second statement was not sent beside the first";
  leaver.signal.Raise();
  context.run_for(20s);
  ASSERT_TRUE(slept && left);
  EXPECT_TRUE(*slept) << "the statement beside the one given up was cancelled: " << slept->error().text();
  ASSERT_FALSE(*left);
  EXPECT_EQ(left->error(), pg::ErrCancelled);
  Spawn(context, [&]() -> awaitable<void> {
    auto e = co_await pool->Query("SELECT 3");
    EXPECT_TRUE(e) << e.error().text();
  });
  RunAll(context);
  EXPECT_EQ(pool->Statistics().open, 1);
  EXPECT_EQ(pool->Statistics().discarded, 0u);
}

// A statement too large for the socket's buffers, with another sent beside
// it meanwhile: what libpq cannot send at once goes out as the server reads,
// and both get their answers.
TEST_F(AsyncPoolTest, ALargeStatementGoesOutAsTheServerReadsWithAnotherBesideIt) {
  auto pool = Open("", {.max_connections = 1, .pipeline_depth = 2});
  ASSERT_TRUE(pool);
  Spawn(context, [&]() -> awaitable<void> {
    auto e = co_await pool->Query("SELECT 1");
    EXPECT_TRUE(e) << e.error().text();
  });
  RunAll(context);
  const std::string large(16 << 20, 'x');
  std::int64_t length = 0, beside = 0;
  Spawn(context, [&]() -> awaitable<void> {
    auto e = co_await pool->QueryRow("SELECT length($1)", pg::Params(large), length);
    EXPECT_TRUE(e) << e.error().text();
  });
  Spawn(context, [&]() -> awaitable<void> {
    auto e = co_await pool->QueryRow("SELECT 2::bigint", pg::Params(), beside);
    EXPECT_TRUE(e) << e.error().text();
  });
  RunAll(context);
  EXPECT_EQ(length, std::int64_t{16 << 20});
  EXPECT_EQ(beside, 2);
  EXPECT_EQ(pool->Statistics().open, 1);
  EXPECT_EQ(pool->Statistics().discarded, 0u);
}

// While a statement waits on the server (for a lock another session holds),
// the same thread runs timers and other statements, which let the lock go.
TEST_F(AsyncPoolTest, AStatementWaitingOnTheServerHoldsNoThread) {
  const int threads_before = asynctest::ThreadCount();
  auto holder = Open("", {.max_connections = 1});  // one session: the lock's holder
  auto pool = Open("", {.max_connections = 2});
  ASSERT_TRUE(holder && pool);
  bool blocked_done = false;
  bool seen_waiting_while_blocked = false;
  int threads_meanwhile = 0;
  std::optional<err::Result<pg::Result>> blocked;
  Spawn(context, [&]() -> awaitable<void> {
    auto locked = co_await holder->Query("SELECT pg_advisory_lock(4711)");
    EXPECT_TRUE(locked) << locked.error().text();
    Spawn(context, [&]() -> awaitable<void> {
      blocked = co_await pool->Query("SELECT pg_advisory_xact_lock_shared(4711)");
      blocked_done = true;
    });
    for (std::int64_t waiting = 0; waiting == 0;) {
      co_await Pause(10ms);
      auto e = co_await pool->QueryRow(kLockWaiters, pg::Params(4711), waiting);
      EXPECT_TRUE(e) << e.error().text();
      if (!e) co_return;
    }
    seen_waiting_while_blocked = !blocked_done;
    threads_meanwhile = asynctest::ThreadCount();
    auto unlocked = co_await holder->Query("SELECT pg_advisory_unlock(4711)");
    EXPECT_TRUE(unlocked) << unlocked.error().text();
  });
  RunAll(context);
  EXPECT_TRUE(seen_waiting_while_blocked);
  ASSERT_TRUE(blocked);
  EXPECT_TRUE(*blocked) << blocked->error().text();
  EXPECT_EQ(threads_meanwhile, threads_before);
}

// A coroutine that finds every connection in use waits for one: it is handed
// the next one freed, or fails with kUnavailable at the wait limit.
TEST_F(AsyncPoolTest, CoroutinesBeyondTheLimitWaitThenGiveUp) {
  auto holder = Open("", {.max_connections = 1});
  auto hasty = Open("", {.max_connections = 1, .wait_limit = 100ms});
  // Its limit is far beyond the bound below: only a waiter never woken when
  // the connection is freed can still be waiting there.
  auto patient = Open("", {.max_connections = 1, .wait_limit = 120s});
  ASSERT_TRUE(holder && hasty && patient);
  std::optional<err::Result<pg::Result>> gave_up, hasty_held, patient_held, handed;
  pg::AsyncPool::Stats hasty_at_limit, patient_waiting;
  // Each pool's only connection is held by a statement waiting for a lock.
  auto Hold = [&](pg::AsyncPool* pool, std::optional<err::Result<pg::Result>>* out) {
    Spawn(context, [pool, out]() -> awaitable<void> {
      *out = co_await pool->Query("SELECT pg_advisory_xact_lock_shared(4712)");
    });
  };
  Spawn(context, [&]() -> awaitable<void> {
    auto locked = co_await holder->Query("SELECT pg_advisory_lock(4712)");
    EXPECT_TRUE(locked) << locked.error().text();
    Hold(hasty.get(), &hasty_held);
    Hold(patient.get(), &patient_held);
    for (std::int64_t waiting = 0; waiting < 2;) {
      co_await Pause(10ms);
      auto e = co_await holder->QueryRow(kLockWaiters, pg::Params(4712), waiting);
      EXPECT_TRUE(e) << e.error().text();
      if (!e) co_return;
    }
    gave_up = co_await hasty->Query("SELECT 1");
    hasty_at_limit = hasty->Statistics();

    Spawn(context, [&]() -> awaitable<void> { handed = co_await patient->Query("SELECT 1"); });
    while (patient->Statistics().waits == 0) co_await Pause(1ms);
    patient_waiting = patient->Statistics();
    auto unlocked = co_await holder->Query("SELECT pg_advisory_unlock(4712)");
    EXPECT_TRUE(unlocked) << unlocked.error().text();
  });
  context.run_for(30s);
  EXPECT_TRUE(handed) << "the waiter was not handed the freed connection";
  patient.reset();  // wakes a forgotten waiter, so the test ends
  RunAll(context);
  // Its connection free again, the hasty pool lends it without a wait.
  std::optional<err::Result<pg::Result>> free_again;
  pg::AsyncPool::Stats hasty_after;
  Spawn(context, [&]() -> awaitable<void> {
    free_again = co_await hasty->Query("SELECT 1");
    hasty_after = hasty->Statistics();
  });
  RunAll(context);

  ASSERT_TRUE(gave_up && !*gave_up);
  EXPECT_EQ(gave_up->error().code(), err::Code::kUnavailable);
  EXPECT_EQ(gave_up->error().text(), "pg: no free connection within 100 ms (all 1 in use)");
  EXPECT_EQ(hasty_at_limit.open, 1);
  EXPECT_EQ(hasty_at_limit.in_use, 1);
  EXPECT_EQ(hasty_at_limit.waits, 1u);
  EXPECT_EQ(hasty_at_limit.wait_timeouts, 1u);
  ASSERT_TRUE(free_again);
  EXPECT_TRUE(*free_again) << free_again->error().text();
  EXPECT_EQ(hasty_after.open, 1);
  EXPECT_EQ(hasty_after.in_use, 0);
  EXPECT_EQ(hasty_after.waits, 1u);
  EXPECT_EQ(hasty_after.wait_timeouts, 1u);
  EXPECT_EQ(hasty_after.connect_failures, 0u);
  EXPECT_EQ(hasty_after.discarded, 0u);

  EXPECT_EQ(patient_waiting.in_use, 1);
  EXPECT_EQ(patient_waiting.waits, 1u);
  ASSERT_TRUE(handed);
  EXPECT_TRUE(*handed) << handed->error().text();
  for (auto* held : {&hasty_held, &patient_held}) {
    ASSERT_TRUE(*held);
    EXPECT_TRUE(**held) << (*held)->error().text();
  }
}

TEST_F(AsyncPoolTest, ATerminatedConnectionCostsNoFailedStatement) {
  auto pool = Open("", {.max_connections = 1});
  ASSERT_TRUE(pool);
  std::int32_t first = 0, next = 0;
  Spawn(context, [&]() -> awaitable<void> {
    auto e = co_await pool->QueryRow("SELECT pg_backend_pid()", pg::Params(), first);
    EXPECT_TRUE(e) << e.error().text();
  });
  RunAll(context);
  // Someone else ends that session (an administrator, a failover) and it is
  // gone before the next statement.
  ASSERT_EQ(Db().Exec("SELECT pg_terminate_backend(" + std::to_string(first) + ", 10000)"), "");
  Spawn(context, [&]() -> awaitable<void> {
    auto e = co_await pool->QueryRow("SELECT pg_backend_pid()", pg::Params(), next);
    EXPECT_TRUE(e) << e.error().text();
  });
  RunAll(context);
  EXPECT_NE(next, 0);
  EXPECT_NE(next, first);
  EXPECT_EQ(pool->OpenConnections(), 1);
  EXPECT_EQ(pool->Statistics().discarded, 1u);
}

// The context ends (the process stops) while a statement waits on the
// server, another beside it: their coroutines are destroyed, and the
// connection closed, not leaked.
TEST_F(AsyncPoolTest, ACoroutineDestroyedMidStatementClosesItsConnection) {
  auto Sessions = [&] { return SessionsSleeping("async_dropped"); };
  {
    asio::io_context doomed;
    // The server looks for a closed client socket while the statement runs.
    auto p = pg::AsyncPool::Open(doomed,
                                 Db().Dsn() +
                                     " application_name=async_dropped options='-c "
                                     "client_connection_check_interval=50'",
                                 asynctest::AsConfigured({.max_connections = 1, .pipeline_depth = 2}));
    ASSERT_TRUE(p) << p.error().text();
    // An open connection, for both to go to, that has prepared both: the
    // second cannot be answered during the first's preparation.
    Spawn(doomed, [&]() -> awaitable<void> {
      (void)co_await (*p)->Query("SELECT pg_sleep($1)", pg::Params(0));
      (void)co_await (*p)->Query("SELECT 1");
    });
    RunAll(doomed);
    doomed.restart();
    int finished = 0;
    Spawn(doomed, [&]() -> awaitable<void> {
      (void)co_await (*p)->Query("SELECT pg_sleep($1)", pg::Params(4));
      ++finished;
    });
    Spawn(doomed, [&]() -> awaitable<void> {
      (void)co_await (*p)->Query("SELECT 1");
      ++finished;
    });
    for (int i = 0; i < 3000 && Sessions() == 0; ++i) doomed.run_one_for(10ms);
    ASSERT_EQ(Sessions(), 1);
    // The second went beside the first (or, on a machine too busy to send
    // both within a few milliseconds, waits for the connection).
    EXPECT_EQ(finished, 0);
    p->reset();
  }
  // The server ends the session once it notices; ask until it has.
  std::int64_t left = Sessions();
  for (int i = 0; i < 3000 && left != 0; ++i) {
    std::this_thread::sleep_for(10ms);
    left = Sessions();
  }
  EXPECT_EQ(left, 0);
}

// Work whose client has gone (its signal raised) stops at the pool: the
// statement under way is cancelled on the server, a wait for a connection
// ends, nothing more is sent, and the connection is lent again, clean.
TEST_F(AsyncPoolTest, WorkWhoseAskerLeftIsCancelledAndItsConnectionLentAgain) {
  asio::thread_pool blocking(1);
  auto pool =
      Open("application_name=async_gone",
           {.max_connections = 1, .wait_limit = 120s, .run_blocking = [&](std::function<void()> call) {
              asio::post(blocking, std::move(call));
            }});
  ASSERT_TRUE(pool);
  auto Sleeping = [&] { return SessionsSleeping("async_gone"); };
  cancel::Work sleeper(context), waiter(context);
  std::optional<err::Result<pg::Result>> slept, waited, after_leaving;
  asio::co_spawn(
      cancel::Executor(sleeper),
      [&]() -> awaitable<void> {
        slept = co_await pool->Query("SELECT pg_sleep(60)");
        after_leaving = co_await pool->Query("SELECT 1");
      },
      asio::detached);
  for (int i = 0; i < 3000 && Sleeping() == 0 && !slept; ++i) context.run_for(10ms);
  ASSERT_EQ(Sleeping(), 1);
  asio::co_spawn(
      cancel::Executor(waiter), [&]() -> awaitable<void> { waited = co_await pool->Query("SELECT 1"); },
      asio::detached);
  while (pool->Statistics().waits == 0) context.run_one_for(10ms);
  waiter.signal.Raise();
  sleeper.signal.Raise();
  // Well short of the sleep and the wait limit: only the cancellation ends them.
  context.run_for(20s);

  ASSERT_TRUE(slept && waited && after_leaving);
  for (auto* given_up : {&*slept, &*waited, &*after_leaving}) {
    ASSERT_FALSE(*given_up);
    EXPECT_EQ(given_up->error(), pg::ErrCancelled);
  }
  EXPECT_EQ(Sleeping(), 0) << "the statement still runs on the server";
  Spawn(context, [&]() -> awaitable<void> {
    auto e = co_await pool->Query("SELECT 1");
    EXPECT_TRUE(e) << e.error().text();
  });
  RunAll(context);
  const pg::AsyncPool::Stats figures = pool->Statistics();
  EXPECT_EQ(figures.open, 1) << "the connection was not lent again";
  EXPECT_EQ(figures.discarded, 0u);
}

// The URL and the keyword form both reach the server, and what either leaves
// out comes from the PG* environment.
TEST_F(AsyncPoolTest, BothStringFormsAndTheEnvironmentReachTheServer) {
  auto s = pg::ParseConnString(Db().Dsn());
  ASSERT_TRUE(s);
  const std::string host = *s->Find("host"), port = *s->Find("port"), user = *s->Find("user");
  const std::string dbname = *s->Find("dbname");

  // The port and user left out of the string come from PGPORT and PGUSER.
  struct Env {
    Env(const std::string& port, const std::string& user) {
      ::setenv("PGPORT", port.c_str(), 1);
      ::setenv("PGUSER", user.c_str(), 1);
    }
    ~Env() {
      ::unsetenv("PGPORT");
      ::unsetenv("PGUSER");
    }
  } env(port, user);
  const std::string dsns[] = {
      "postgres://" + user + "@" + host + ":" + port + "/" + dbname + "?sslmode=disable",
      "host=" + host + " dbname=" + dbname + " sslmode=disable",
      "postgresql://" + host + "/" + dbname + "?sslmode=disable",
  };
  for (const std::string& dsn : dsns) {
    auto p = pg::AsyncPool::Open(context, dsn, asynctest::AsConfigured());
    ASSERT_TRUE(p) << dsn;
    std::string current;
    Spawn(context, [&]() -> awaitable<void> {
      auto e = co_await (*p)->QueryRow("SELECT current_database()", pg::Params(), current);
      EXPECT_TRUE(e) << dsn << ": " << (e ? "" : e.error().text());
    });
    RunAll(context);
    EXPECT_EQ(current, dbname) << dsn;
  }
}

TEST(AsyncPoolOpen, ConnectsToNothingAndTheFirstStatementSaysWhy) {
  asio::io_context context;
  const int port = testsupport::FreePort();
  auto p = pg::AsyncPool::Open(
      context, "postgres://site:hunter2@127.0.0.1:" + std::to_string(port) + "/site?sslmode=disable");
  ASSERT_TRUE(p) << p.error().text();
  pg::AsyncPool& pool = **p;
  EXPECT_EQ(pool.OpenConnections(), 0);
  std::optional<err::Result<pg::Result>> r;
  Spawn(context, [&]() -> awaitable<void> { r = co_await pool.Query("SELECT 1"); });
  RunAll(context);
  ASSERT_TRUE(r && !*r);
  const std::string& text = r->error().text();
  EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(r->error().code(), err::Code::kUnavailable);
  const pg::AsyncPool::Stats s = pool.Statistics();
  EXPECT_EQ(s.open, 0);
  EXPECT_EQ(s.in_use, 0);
  EXPECT_EQ(s.connect_failures, 1u);
}

TEST(AsyncPoolOpen, VerifyFullIsTheDefaultTls) {
  // Without sslmode the pool demands a verified TLS session: a TLS-less
  // server is refused instead of being talked to in the clear.
  TESTDB_REQUIRE(Db());
  std::string dsn = Db().Dsn();
  auto pos = dsn.find("sslmode='disable'");
  if (pos == std::string::npos) GTEST_SKIP() << "test server DSN does not disable TLS";
  dsn.erase(pos, std::string_view("sslmode='disable'").size());
  asio::io_context context;
  auto p = pg::AsyncPool::Open(context, dsn);
  ASSERT_TRUE(p) << p.error().text();
  std::optional<err::Result<pg::Result>> r;
  Spawn(context, [&]() -> awaitable<void> { r = co_await (*p)->Query("SELECT 1"); });
  RunAll(context);
  ASSERT_TRUE(r && !*r);
  EXPECT_NE(r->error().text().find("SSL"), std::string::npos) << r->error().text();
  EXPECT_EQ(r->error().code(), err::Code::kUnavailable);
}

}  // namespace

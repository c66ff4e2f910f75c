// The pool against a real PostgreSQL server (TEST_PG_ADMIN_DSN).
#include "pg/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "support/ports.hpp"
#include "support/testdb.hpp"

namespace {

testdb::TestDatabase& Db() {
  static testdb::TestDatabase db("pool");
  return db;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESTDB_REQUIRE(Db());
    auto p = pg::Pool::Open(Db().Dsn());
    ASSERT_TRUE(p) << p.error().text();
    pool = std::move(*p);
  }

  std::unique_ptr<pg::Pool> pool;
};

TEST_F(PoolTest, TextParametersTravelByteForByte) {
  const std::string megabytes(4 << 20, 'x');
  const std::string texts[] = {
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
  for (const std::string& text : texts) {
    std::string got;
    auto e = pool->QueryRow("SELECT $1::text", {text}, got);
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_EQ(got, text) << "length " << text.size();
  }
}

TEST_F(PoolTest, NulBytesAreRefusedBeforeAnythingIsSent) {
  std::string got;
  auto e = pool->QueryRow("SELECT $1::text, $2::text", {"ok", std::string("a\0b", 3)}, got, got);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "pg: parameter $2 contains a NUL byte, which text cannot hold");
  EXPECT_EQ(e.error().code(), err::Code::kInvalidArgument);
  EXPECT_EQ(pool->OpenConnections(), 0);
}

TEST_F(PoolTest, InvalidUtf8IsTheServersError) {
  std::string got;
  auto r = pool->QueryRow("SELECT $1::text", {"bad \xff\xfe byte"}, got);
  ASSERT_FALSE(r);
  const err::Error& e = r.error();
  EXPECT_EQ(e.text(), "ERROR: invalid byte sequence for encoding \"UTF8\": 0xff (SQLSTATE 22021)");
  // Class 22 (data exception), from the SQLSTATE field.
  EXPECT_EQ(e.code(), err::Code::kInvalidArgument);
  // The connection survives a statement error.
  EXPECT_TRUE(pool->QueryRow("SELECT $1::text", {"fine"}, got));
  EXPECT_EQ(got, "fine");
}

TEST_F(PoolTest, NullsAndNumbers) {
  std::int32_t i = 7;
  std::string s = "untouched";
  std::optional<std::int32_t> oi = 7;
  std::optional<std::string> os = "x";

  auto e = pool->QueryRow("SELECT NULL::int4 AS id", {}, i);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "pg: can't scan NULL into int32 (column \"id\")");
  EXPECT_EQ(e.error().code(), err::Code::kInternal);

  e = pool->QueryRow("SELECT NULL::text AS name", {}, s);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "pg: can't scan NULL into string (column \"name\")");

  ASSERT_TRUE(pool->QueryRow("SELECT NULL::int4, NULL::text", {}, oi, os));
  EXPECT_FALSE(oi.has_value());
  EXPECT_FALSE(os.has_value());

  e = pool->QueryRow("SELECT 2147483648::int8 AS big", {}, i);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().text().find("out of range"), std::string::npos) << e.error().text();

  std::int64_t big = 0;
  bool flag = false;
  ASSERT_TRUE(pool->QueryRow("SELECT $1::int8, $2::bool, $3::int4",
                             {std::int64_t{-9007199254740993}, true, std::nullopt}, big, flag, oi));
  EXPECT_EQ(big, -9007199254740993);
  EXPECT_TRUE(flag);
  EXPECT_FALSE(oi.has_value());

  e = pool->QueryRow("SELECT 1, 2", {}, i);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().text().find("2 columns"), std::string::npos) << e.error().text();
}

TEST_F(PoolTest, NoRowIsTheFixedError) {
  std::int32_t id = 0;
  auto r = pool->QueryRow("SELECT id FROM accounts WHERE id = $1", {-1}, id);
  ASSERT_FALSE(r);
  const err::Error& e = r.error();
  EXPECT_EQ(e, pg::ErrNoRows);
  EXPECT_EQ(e.text(), "pg: no rows in result set");
  EXPECT_EQ(e.code(), err::Code::kNotFound);
  // A different error with the same code and text is not the no-row error.
  EXPECT_NE(err::Error(err::Code::kNotFound, "pg: no rows in result set"), pg::ErrNoRows);

  auto rows = pool->Query("SELECT id FROM accounts WHERE id = $1", {-1});
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(rows->RowCount(), 0);
}

TEST_F(PoolTest, CodesComeFromTheSqlState) {
  ASSERT_TRUE(pool->Exec("CREATE TABLE IF NOT EXISTS pool_codes (k int PRIMARY KEY, v int NOT NULL)"));
  ASSERT_TRUE(pool->Exec("INSERT INTO pool_codes VALUES (1, 1) ON CONFLICT DO NOTHING"));
  auto dup = pool->Exec("INSERT INTO pool_codes VALUES (1, 2)");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().code(), err::Code::kAlreadyExists) << dup.error().text();
  EXPECT_TRUE(dup.error().text().ends_with(" (SQLSTATE 23505)")) << dup.error().text();
  auto null = pool->Exec("INSERT INTO pool_codes VALUES (2, NULL)");
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().code(), err::Code::kInvalidArgument) << null.error().text();
  auto syntax = pool->Query("SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().code(), err::Code::kInternal) << syntax.error().text();

  auto timed = pg::Pool::Open(Db().Dsn() + " options='-c statement_timeout=50'");
  ASSERT_TRUE(timed) << timed.error().text();
  auto canceled = (*timed)->Query("SELECT pg_sleep(2)");
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().code(), err::Code::kDeadlineExceeded) << canceled.error().text();
  EXPECT_EQ(canceled.error().text(), "ERROR: canceling statement due to statement timeout (SQLSTATE 57014)");
}

TEST_F(PoolTest, TimestampsReadInAnySessionTimeZone) {
  std::chrono::sys_seconds t;
  ASSERT_TRUE(pool->QueryRow("SELECT '2024-05-01 14:00:00+02'::timestamptz", {}, t));
  EXPECT_EQ(t, std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours{12});
}

TEST_F(PoolTest, ServerErrorsNameTheirCodeAndWritesCountRows) {
  auto bad = pool->Query("SELEKT 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "ERROR: syntax error at or near \"SELEKT\" (SQLSTATE 42601)");

  auto n = pool->Exec(
      "INSERT INTO accounts (username, password, firstname, lastname, email, created) "
      "VALUES ($1, $2, '', '', '', NOW()), ($3, $2, '', '', '', NOW())",
      {"exec-a", "pw", "exec-b"});
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 2);
  n = pool->Exec("DELETE FROM accounts WHERE username LIKE 'exec-%'");
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 2);
}

TEST_F(PoolTest, StatementsArePreparedOncePerConnection) {
  auto p = pg::Pool::Open(Db().Dsn(), {.max_connections = 1});
  ASSERT_TRUE(p);
  for (int i = 0; i < 3; ++i) {
    std::int32_t v = 0;
    ASSERT_TRUE((*p)->QueryRow("SELECT $1::int4 + 1", {i}, v));
    EXPECT_EQ(v, i + 1);
  }
  std::int64_t count = 0;
  ASSERT_TRUE((*p)->QueryRow(
      "SELECT count(*) FROM pg_prepared_statements WHERE statement = 'SELECT $1::int4 + 1'", {}, count));
  EXPECT_EQ(count, 1);
}

TEST_F(PoolTest, CallersBeyondTheLimitWait) {
  // The server counts this pool's sessions by their application name.
  auto p = pg::Pool::Open(Db().Dsn() + " application_name=limit_test", {.max_connections = 2});
  ASSERT_TRUE(p);
  pg::Pool& small = **p;
  std::atomic<int> failures{0};
  std::atomic<std::int64_t> most_sessions{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      std::int64_t sessions = 0;
      auto e = small.QueryRow(
          "SELECT (SELECT count(*) FROM pg_stat_activity WHERE application_name = 'limit_test') "
          "FROM pg_sleep(0.1)",
          {}, sessions);
      if (!e) ++failures;
      std::int64_t seen = most_sessions.load();
      while (sessions > seen && !most_sessions.compare_exchange_weak(seen, sessions)) {
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(most_sessions.load(), 1);
  EXPECT_LE(most_sessions.load(), 2);
  EXPECT_LE(small.OpenConnections(), 2);
}

// The statistics follow a statement that holds the only connection, one
// that waits for it in vain, and a server that cannot be reached.
TEST_F(PoolTest, StatisticsCountUseWaitsAndFailures) {
  auto p = pg::Pool::Open(Db().Dsn(), {.max_connections = 1, .wait_limit = std::chrono::milliseconds(100)});
  ASSERT_TRUE(p);
  pg::Pool& one = **p;
  // Another session holds an advisory lock; a statement of the pool that asks
  // for it keeps the pool's only connection until the lock is let go.
  ASSERT_TRUE(pool->Query("SELECT pg_advisory_lock(4242)"));
  std::thread holder([&] { EXPECT_TRUE(one.Query("SELECT pg_advisory_xact_lock_shared(4242)")); });
  while (one.Statistics().in_use < 1) std::this_thread::yield();

  auto waited = one.Query("SELECT 1");
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().code(), err::Code::kUnavailable);
  pg::Pool::Stats s = one.Statistics();
  EXPECT_EQ(s.open, 1);
  EXPECT_EQ(s.in_use, 1);
  EXPECT_EQ(s.waits, 1u);
  EXPECT_EQ(s.wait_timeouts, 1u);

  ASSERT_TRUE(pool->Query("SELECT pg_advisory_unlock(4242)"));
  holder.join();
  ASSERT_TRUE(one.Query("SELECT 1"));
  s = one.Statistics();
  EXPECT_EQ(s.open, 1);
  EXPECT_EQ(s.in_use, 0);
  EXPECT_EQ(s.waits, 1u);  // the connection was free this time
  EXPECT_EQ(s.connect_failures, 0u);
  EXPECT_EQ(s.discarded, 0u);

  // A session ended by someone else is discarded when next lent.
  std::int32_t backend = 0;
  ASSERT_TRUE(one.QueryRow("SELECT pg_backend_pid()", {}, backend));
  ASSERT_EQ(Db().Exec("SELECT pg_terminate_backend(" + std::to_string(backend) + ", 10000)"), "");
  ASSERT_TRUE(one.Query("SELECT 1"));
  EXPECT_EQ(one.Statistics().discarded, 1u);

  auto unreachable = pg::Pool::Open("postgres://site@127.0.0.1:" + std::to_string(testsupport::FreePort()) +
                                    "/site?sslmode=disable");
  ASSERT_TRUE(unreachable);
  ASSERT_FALSE((*unreachable)->Query("SELECT 1"));
  s = (*unreachable)->Statistics();
  EXPECT_EQ(s.connect_failures, 1u);
  EXPECT_EQ(s.open, 0);
  EXPECT_EQ(s.in_use, 0);
}

TEST_F(PoolTest, ATerminatedConnectionCostsNoFailedStatement) {
  auto p = pg::Pool::Open(Db().Dsn(), {.max_connections = 1});
  ASSERT_TRUE(p);
  std::int32_t backend = 0;
  ASSERT_TRUE((*p)->QueryRow("SELECT pg_backend_pid()", {}, backend));
  // Someone else ends that session (an administrator, a failover) and it is
  // gone before the next statement.
  ASSERT_EQ(Db().Exec("SELECT pg_terminate_backend(" + std::to_string(backend) + ", 10000)"), "");
  std::int32_t next = 0;
  auto e = (*p)->QueryRow("SELECT pg_backend_pid()", {}, next);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_NE(next, backend);
  EXPECT_EQ((*p)->OpenConnections(), 1);
}

TEST_F(PoolTest, BothStringFormsAndTheEnvironmentReachTheServer) {
  auto s = pg::ParseConnString(Db().Dsn());
  ASSERT_TRUE(s);
  const std::string host = *s->Find("host"), port = *s->Find("port"), user = *s->Find("user");
  const std::string dbname = *s->Find("dbname");

  // The port and user left out of the string come from PGPORT and PGUSER.
  ::setenv("PGPORT", port.c_str(), 1);
  ::setenv("PGUSER", user.c_str(), 1);
  const std::string dsns[] = {
      "postgres://" + user + "@" + host + ":" + port + "/" + dbname + "?sslmode=disable",
      "host=" + host + " dbname=" + dbname + " sslmode=disable",
      "postgresql://" + host + "/" + dbname + "?sslmode=disable",
  };
  for (const std::string& dsn : dsns) {
    auto p = pg::Pool::Open(dsn);
    ASSERT_TRUE(p) << dsn;
    std::string current;
    auto e = (*p)->QueryRow("SELECT current_database()", {}, current);
    EXPECT_TRUE(e) << dsn << ": " << (e ? "" : e.error().text());
    EXPECT_EQ(current, dbname) << dsn;
  }
  ::unsetenv("PGPORT");
  ::unsetenv("PGUSER");
}

TEST(PoolOpen, NeverConnectsAndTheFirstStatementReportsWhy) {
  const int port = testsupport::FreePort();
  auto p =
      pg::Pool::Open("postgres://site:hunter2@127.0.0.1:" + std::to_string(port) + "/site?sslmode=disable");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ((*p)->OpenConnections(), 0);
  auto r = (*p)->Query("SELECT 1");
  ASSERT_FALSE(r);
  const std::string& text = r.error().text();
  EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(r.error().code(), err::Code::kUnavailable);
  EXPECT_EQ((*p)->OpenConnections(), 0);
}

TEST(PoolOpen, VerifyFullIsTheDefaultTls) {
  // Without sslmode the pool demands a verified TLS session: a TLS-less
  // server is refused instead of being talked to in the clear.
  TESTDB_REQUIRE(Db());
  std::string dsn = Db().Dsn();
  auto pos = dsn.find("sslmode='disable'");
  if (pos == std::string::npos) GTEST_SKIP() << "test server DSN does not disable TLS";
  dsn.erase(pos, std::string_view("sslmode='disable'").size());
  auto p = pg::Pool::Open(dsn);
  ASSERT_TRUE(p);
  auto r = (*p)->Query("SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("SSL"), std::string::npos) << r.error().text();
}

}  // namespace

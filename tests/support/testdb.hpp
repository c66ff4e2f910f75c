#pragma once
// Real PostgreSQL databases for tests.
//
// TestDatabase: a fresh database with the site's schema, created through the
// server named by TEST_PG_ADMIN_DSN (a role that may create databases) and
// dropped when the object goes. When the variable is unset, Skipped() says so
// and the test should skip; in CI (testsupport::InCi) nothing is skipped:
// the missing server is reported through Error() instead.
//
//   void SetUp() override { TESTDB_REQUIRE(db_); }
//
// PrivateServer: a PostgreSQL server of the test's own, in a temporary
// directory on a free loopback port, that the test may stop and start without
// disturbing any other suite.
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "pg/errors.hpp"
#include "pg/param.hpp"
#include "pg/result.hpp"
#include "support/ports.hpp"

struct pg_conn;

namespace testdb {

class TestDatabase {
 public:
  // The name only makes the database easy to recognise; a unique suffix is added.
  explicit TestDatabase(std::string_view label = "test");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  bool Skipped() const { return skipped_; }
  // Why the database could not be made; empty when it was.
  const std::string& Error() const { return error_; }
  const std::string& Dsn() const { return dsn_; }
  const std::string& Name() const { return name_; }

  // Runs SQL (several statements allowed) on this database as the admin role,
  // for setting up states the system itself never writes. Returns the
  // server's error text, empty on success.
  std::string Exec(std::string_view sql) const;

  // Runs one statement, its parameters $1, $2, ... in text form, on this
  // database as the admin role and returns its rows: the tests' own look at
  // what the system stored and at the server's sessions, apart from the pool
  // under test. These statements share one session of their own, opened on
  // first use and kept until the database goes (again after it broke), so a
  // count of the server's sessions sees it steadily; it leaves itself out
  // with pid <> pg_backend_pid(). Errors read as the pool's (pg/errors.hpp).
  // Safe to call from any thread.
  err::Result<pg::Result> Query(std::string_view sql, std::initializer_list<pg::Param> params = {}) const;

  // Runs one statement and reads its first row into the destinations;
  // pg::ErrNoRows when it returned none.
  template <class... T>
  err::Result<void> QueryRow(std::string_view sql, std::initializer_list<pg::Param> params, T&... out) const {
    auto res = Query(sql, params);
    if (!res) return err::Fail(res.error());
    if (res->RowCount() == 0) return err::Fail(pg::ErrNoRows);
    return res->Scan(0, out...);
  }

 private:
  bool skipped_ = false;
  std::string error_;
  std::string admin_dsn_;
  std::string name_;
  std::string dsn_;
  mutable std::mutex session_mu_;
  mutable pg_conn* session_ = nullptr;  // Query's, guarded by session_mu_
};

class PrivateServer {
 public:
  PrivateServer();   // starts it; see Error()
  ~PrivateServer();  // stops it and removes its directory
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // True when this machine has no PostgreSQL server binaries (in PG_BIN, as
  // for scripts/pg-start, default /usr/lib/postgresql/15/bin); in CI their
  // absence is an Error() instead.
  bool Skipped() const { return skipped_; }
  const std::string& Error() const { return error_; }
  // Connection string of its "site" database, with the schema applied.
  const std::string& Dsn() const { return dsn_; }

  // Each returns an error text, empty on success.
  std::string Stop();
  std::string Start();

 private:
  std::string RunScript(const std::string& command_line, std::string* out);

  bool skipped_ = false;
  std::string error_;
  std::string root_;
  std::string port_;
  std::string dsn_;
};

// The connection string with its database replaced (key=value form).
std::string WithDatabase(std::string_view dsn, std::string_view dbname);

}  // namespace testdb

// Skips the test when no database server was configured, fails it when the
// database could not be made (in CI a missing server is such an error).
#define TESTDB_REQUIRE(db)                                                  \
  do {                                                                      \
    if ((db).Skipped()) GTEST_SKIP() << "no test database server";          \
    ASSERT_TRUE((db).Error().empty()) << "test database: " << (db).Error(); \
  } while (0)

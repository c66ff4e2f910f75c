#pragma once
// A bounded pool of PostgreSQL connections, safe for concurrent use.
//
// Opening connects to nothing: the first statement opens the first
// connection and reports libpq's error if it cannot. Statements take
// numbered parameters ($1, $2, ...) in text format and are prepared once per
// connection. A connection found broken is discarded; a statement whose
// pooled connection proved dead before the statement reached the server (a
// server restart, say) runs once more on a fresh connection, so a restart
// costs no failed statement. Callers beyond the size limit wait for a
// connection, at most Options::wait_limit (then kUnavailable). The time
// limits of connecting and of statements come from the connection settings
// (pg/conninfo.hpp). The connection string never appears in an error text; the
// codes of the errors are listed in pg/errors.hpp.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "pg/conninfo.hpp"
#include "pg/errors.hpp"
#include "pg/param.hpp"
#include "pg/result.hpp"
#include "pg/statement_check.hpp"

namespace pg {

class Connection;

class Pool {
 public:
  struct Options {
    int max_connections = 16;  // as many as the server runs handlers at once
    // How long a caller waits for a free connection before it fails.
    std::chrono::milliseconds wait_limit{3000};
  };

  // Fails only when the string cannot be parsed at all.
  static err::Result<std::unique_ptr<Pool>> Open(std::string_view dsn);
  static err::Result<std::unique_ptr<Pool>> Open(std::string_view dsn, Options options);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs one statement and returns all its rows.
  err::Result<Result> Query(std::string_view sql, std::initializer_list<Param> params = {});
  err::Result<Result> Query(std::string_view sql, const std::vector<Param>& params);

  // Runs one statement and reads its first row into the destinations;
  // ErrNoRows (kNotFound) when it returned none.
  template <class... T>
  err::Result<void> QueryRow(std::string_view sql, std::initializer_list<Param> params, T&... out) {
    auto res = Query(sql, params);
    if (!res) return err::Fail(res.error());
    if (res->RowCount() == 0) return err::Fail(ErrNoRows);
    return res->Scan(0, out...);
  }

  // Runs one statement and returns the number of rows it touched.
  err::Result<std::int64_t> Exec(std::string_view sql, std::initializer_list<Param> params = {});

  // Connections currently open (idle or in use).
  int OpenConnections() const;

  // What the pool holds now and has met since it opened, for monitoring.
  struct Stats {
    int open = 0;                        // connections open or being opened
    int in_use = 0;                      // of which lent to a statement (or being opened for one)
    std::uint64_t waits = 0;             // statements that found every connection in use and waited
    std::uint64_t wait_timeouts = 0;     // of which gave up after wait_limit
    std::uint64_t connect_failures = 0;  // connections that could not be opened
    std::uint64_t discarded = 0;         // connections dropped as broken
  };
  Stats Statistics() const;

  // Protocol limit on the number of parameters of one statement.
  static constexpr size_t kMaxParams = pg::kMaxParams;

 private:
  Pool(ConnSettings settings, Options options);

  struct Lease {
    std::unique_ptr<Connection> conn;
    bool reused = false;
  };
  err::Result<Lease> Acquire();
  void Release(std::unique_ptr<Connection> conn);
  err::Result<Result> Run(std::string_view sql, const Param* params, size_t count);

  const ConnSettings settings_;
  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int open_ = 0;
  // Counted under mu_, which every change of the pool takes anyway.
  std::uint64_t waits_ = 0;
  std::uint64_t wait_timeouts_ = 0;
  std::uint64_t connect_failures_ = 0;
  std::uint64_t discarded_ = 0;
};

}  // namespace pg

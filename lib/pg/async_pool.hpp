#pragma once
// A bounded pool of PostgreSQL connections for the coroutines of one
// io_context, whose thread drives them without blocking: a statement waiting
// for the server suspends its coroutine and holds no thread. One pool per
// io_context (per I/O thread); its connections never leave that thread, and
// it starts no thread of its own. Every call must be made on that thread.
//
// Opening connects to nothing: the first statement opens the first
// connection and reports libpq's error if it cannot. Statements take
// numbered parameters ($1, $2, ...) in text format and are prepared once per
// connection, or sent unnamed every time (Options::named_statements false:
// behind a pooler in transaction mode, which may hand each transaction
// another server connection). A connection found broken is discarded; a statement whose
// pooled connection proved dead before the statement reached the server (a
// server restart, say) runs once more on a fresh connection, so a restart
// costs no failed statement. So does a statement that only reads
// (pg/read_only.hpp) lost with its connection before its answer, and one
// ended by a cancel request meant for the statement before it; a write lost
// before its answer is reported, never repeated.
// With Options::pipeline_depth above 1, a statement goes to a connection that
// already has statements under way (the one with most, below the depth),
// when its server answered and its oldest statement was sent within the
// pipeline window (pg/pipeline_window.hpp); only then to an idle one, or
// a new one. The server then reads several statements at once, and a few
// connections carry the load, while none is queued behind a statement that
// waits (on a lock, say) when another connection can take it.
// Coroutines beyond the size limit wait for a connection, in turn, at most
// Options::wait_limit (then kUnavailable). Connecting is bounded by
// connect_timeout, an answer by statement_timeout plus a grace period (then
// kDeadlineExceeded and the connection is abandoned); both come from the
// connection settings (pg/conninfo.hpp). The connection string never appears
// in an error text; the codes of the errors are listed in pg/errors.hpp.
//
//   err::Result<pg::Result> rows = co_await pool.Query("SELECT ... $1", pg::Params(id));
//
// Parameters come as pg::Params(...) (a braced list cannot cross co_await in
// g++ 12) or a vector. Await each call in the expression that makes it: the
// statement text and the parameters are read while the call runs, not copied
// when it is made.
//
// A coroutine spawned on a cancel::Executor whose signal is raised (its
// client has gone) gets ErrCancelled from its next statement: a statement
// under way is cancelled on the server (through Options::run_blocking) and
// its answer dropped (beside others on its connection it is not cancelled,
// only dropped), a wait for a connection ends, and no further statement is
// sent. The connection goes back to the pool clean.
//
// Destroy the pool before its io_context. Coroutines of the context that are
// destroyed with it, mid-statement, are safe: they keep the pool's state
// alive and their connections are closed, never reused.
#include <utility>  // before Asio (Boost 1.74)

#include <array>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "pg/conninfo.hpp"
#include "pg/errors.hpp"
#include "pg/param.hpp"
#include "pg/pipeline_window.hpp"
#include "pg/pool_stats.hpp"
#include "pg/result.hpp"
#include "pg/run_blocking.hpp"
#include "pg/statement_check.hpp"

namespace pg {

class AsyncPool {
 public:
  struct Options {
    // A thread drives several connections.
    int max_connections = 8;
    // Statements under way on one connection at once. Behind a pooler that
    // hands each transaction another server connection, keep 1: the order
    // of the answers is the pooler's to keep.
    int pipeline_depth = 1;
    // How recently a connection's oldest statement must have been sent, and
    // its server have answered, for another to go beside it.
    std::chrono::milliseconds pipeline_window = kPipelineWindow;
    // How long a coroutine waits for a free connection before it fails.
    std::chrono::milliseconds wait_limit{3000};
    // false: every statement goes unnamed (parsed with its parameters on each
    // run), as a pooler in transaction mode needs.
    bool named_statements = true;
    // Where cancel requests (a blocking call) are sent from; unset, a
    // statement whose asker has gone runs to its end, and its answer is dropped.
    RunBlocking run_blocking;
    // Called (on the pool's thread) when the server refused a statement's
    // name, as behind a pooler in transaction mode with named statements on.
    std::function<void()> on_names_refused;
  };

  // Fails only when the string cannot be parsed at all.
  static err::Result<std::unique_ptr<AsyncPool>> Open(boost::asio::io_context& context, std::string_view dsn);
  static err::Result<std::unique_ptr<AsyncPool>> Open(boost::asio::io_context& context, std::string_view dsn,
                                                      Options options);
  ~AsyncPool();
  AsyncPool(const AsyncPool&) = delete;
  AsyncPool& operator=(const AsyncPool&) = delete;

  // Runs one statement and returns all its rows.
  boost::asio::awaitable<err::Result<Result>> Query(std::string_view sql) { return Run(sql, nullptr, 0); }
  template <size_t N>
  boost::asio::awaitable<err::Result<Result>> Query(std::string_view sql,
                                                    const std::array<Param, N>& params) {
    return Run(sql, params.data(), N);
  }
  boost::asio::awaitable<err::Result<Result>> Query(std::string_view sql, const std::vector<Param>& params) {
    return Run(sql, params.data(), params.size());
  }

  // Runs one statement and reads its first row into the destinations;
  // ErrNoRows (kNotFound) when it returned none.
  template <size_t N, class... T>
  boost::asio::awaitable<err::Result<void>> QueryRow(std::string_view sql, const std::array<Param, N>& params,
                                                     T&... out) {
    err::Result<Result> res = co_await Run(sql, params.data(), N);
    if (!res) co_return err::Fail(res.error());
    if (res->RowCount() == 0) co_return err::Fail(ErrNoRows);
    co_return res->Scan(0, out...);
  }

  // Runs one statement and returns the number of rows it touched.
  boost::asio::awaitable<err::Result<std::int64_t>> Exec(std::string_view sql) {
    return Count(sql, nullptr, 0);
  }
  template <size_t N>
  boost::asio::awaitable<err::Result<std::int64_t>> Exec(std::string_view sql,
                                                         const std::array<Param, N>& params) {
    return Count(sql, params.data(), N);
  }

  // Connections currently open (idle or in use).
  int OpenConnections() const;

  // The pool's figures (pg/pool_stats.hpp). Readable from any thread.
  using Stats = PoolStats;
  Stats Statistics() const;

  // The figures as the pool keeps them, for a reader on another thread that
  // may outlive the pool (the pool of an io_context goes with the context).
  struct Counters {
    std::atomic<int> open{0};
    std::atomic<int> idle{0};
    std::atomic<std::uint64_t> waits{0};
    std::atomic<std::uint64_t> wait_timeouts{0};
    std::atomic<std::uint64_t> connect_failures{0};
    std::atomic<std::uint64_t> discarded{0};
    Stats Read() const;
  };
  std::shared_ptr<const Counters> SharedCounters() const;

  // Protocol limit on the number of parameters of one statement.
  static constexpr size_t kMaxParams = pg::kMaxParams;

 private:
  struct Core;  // the pool's state, shared with the statements under way

  explicit AsyncPool(std::shared_ptr<Core> core);
  boost::asio::awaitable<err::Result<Result>> Run(std::string_view sql, const Param* params, size_t count);
  boost::asio::awaitable<err::Result<std::int64_t>> Count(std::string_view sql, const Param* params,
                                                          size_t count);

  std::shared_ptr<Core> core_;
};

}  // namespace pg

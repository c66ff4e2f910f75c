/*
 * Lends each statement a connection and takes it back afterwards. Run checks the statement,
 * Acquire supplies an idle connection or opens one, and Release returns it to idle_ or drops it.
 * mu_ guards idle_ and the counters but is not held while a connection is opened, probed or
 * closed. open_ counts a connection from before it is opened until after it is closed, so the
 * limit holds during those unlocked spans.
 */
#include "pg/pool.hpp"

#include "pg/connection.hpp"
#include "pg/statement_check.hpp"

namespace pg {

err::Result<std::unique_ptr<Pool>> Pool::Open(std::string_view dsn) { return Open(dsn, Options{}); }

err::Result<std::unique_ptr<Pool>> Pool::Open(std::string_view dsn, Options options) {
  auto settings = ParseConnString(dsn);
  if (!settings) return err::Fail(settings.error());
  // With a limit below 1 Acquire could never open a connection, and callers would only time out.
  if (options.max_connections < 1) options.max_connections = 1;
  return std::unique_ptr<Pool>(new Pool(std::move(*settings), options));
}

Pool::Pool(ConnSettings settings, Options options) : settings_(std::move(settings)), options_(options) {}

Pool::~Pool() = default;

int Pool::OpenConnections() const {
  std::lock_guard lock(mu_);
  return open_;
}

Pool::Stats Pool::Statistics() const {
  std::lock_guard lock(mu_);
  return {.open = open_,
          .in_use = open_ - static_cast<int>(idle_.size()),
          .waits = waits_,
          .wait_timeouts = wait_timeouts_,
          .connect_failures = connect_failures_,
          .discarded = discarded_};
}

err::Result<Pool::Lease> Pool::Acquire() {
  // Fixed once per call, so repeated wake-ups don't extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + options_.wait_limit;
  std::unique_lock lock(mu_);
  bool waited = false;
  for (;;) {
    while (!idle_.empty()) {
      // Taken out under the lock, the connection belongs to this thread alone while Alive runs
      // unlocked.
      std::unique_ptr<Connection> conn = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      if (conn->Alive()) return Lease{std::move(conn), true};
      conn.reset();  // closed outside the lock
      lock.lock();
      --open_;
      ++discarded_;
    }
    if (open_ < options_.max_connections) {
      // Reserves the slot before unlocking: with 15 of 16 open, one caller makes it 16 and the
      // next has to wait.
      ++open_;
      lock.unlock();
      auto conn = Connection::Open(settings_);
      if (conn) return Lease{std::move(*conn), false};
      lock.lock();
      --open_;
      ++connect_failures_;
      freed_.notify_one();
      return err::Fail(conn.error());
    }
    if (!waited) ++waits_;
    waited = true;
    // Tested after the idle and open checks, so a connection freed just at the deadline is still
    // taken.
    if (std::chrono::steady_clock::now() >= deadline) {
      ++wait_timeouts_;
      return err::Fail(err::Code::kUnavailable,
                       "pg: no free connection within " + std::to_string(options_.wait_limit.count()) +
                           " ms (all " + std::to_string(options_.max_connections) + " in use)");
    }
    freed_.wait_until(lock, deadline);
  }
}

void Pool::Release(std::unique_ptr<Connection> conn) {
  bool broken = conn->Broken();
  if (broken) conn.reset();
  std::lock_guard lock(mu_);
  if (broken) {
    --open_;
    ++discarded_;
  } else {
    idle_.push_back(std::move(conn));
  }
  freed_.notify_one();
}

err::Result<Result> Pool::Run(std::string_view sql, const Param* params, size_t count) {
  if (auto checked = CheckStatement(sql, params, count); !checked) return err::Fail(checked.error());

  for (int attempt = 0;; ++attempt) {
    auto lease = Acquire();
    if (!lease) return err::Fail(lease.error());
    Connection::Outcome out = lease->conn->Run(sql, params, count);
    // Broken is required because a statement that fails to prepare on a healthy connection would
    // fail again. It is read before Release takes the connection away.
    const bool retry = !out.result && out.not_sent && lease->reused && attempt == 0 && lease->conn->Broken();
    Release(std::move(lease->conn));
    if (!retry) return std::move(out.result);
  }
}

err::Result<Result> Pool::Query(std::string_view sql, std::initializer_list<Param> params) {
  return Run(sql, params.begin(), params.size());
}

err::Result<Result> Pool::Query(std::string_view sql, const std::vector<Param>& params) {
  return Run(sql, params.data(), params.size());
}

err::Result<std::int64_t> Pool::Exec(std::string_view sql, std::initializer_list<Param> params) {
  auto res = Run(sql, params.begin(), params.size());
  if (!res) return err::Fail(res.error());
  return res->RowsAffected();
}

}  // namespace pg

#include "pg/async_pool.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cassert>
#include <list>
#include <string>

#include "cancel/executor.hpp"
#include "pg/async_connection.hpp"
#include "pg/errors.hpp"
#include "pg/read_only.hpp"
#include "pg/statement_check.hpp"

namespace pg {

namespace asio = boost::asio;

struct AsyncPool::Core : std::enable_shared_from_this<Core> {
  // A connection of the pool, and the statements (and waiters) it is lent to.
  struct Slot {
    explicit Slot(std::unique_ptr<AsyncConnection> c) : conn(std::move(c)) {}
    const std::unique_ptr<AsyncConnection> conn;
    int leases = 0;
  };
  using Connection = std::shared_ptr<Slot>;

  // A connection lent to one statement (beside others, when pipelined);
  // given back when it goes, even when the statement's coroutine is
  // destroyed half-way (Broken() then holds).
  struct Lease {
    Lease(std::shared_ptr<Core> c, Connection slot, bool reused)
        : core(std::move(c)), slot(std::move(slot)), reused(reused) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (slot) core->Release(std::move(slot));
    }
    std::shared_ptr<Core> core;
    Connection slot;
    bool reused = false;
  };

  // A coroutine waiting for a connection. Whoever frees one hands it over
  // (or the room to open one) directly and wakes the waiter by cancelling
  // its timer, so a newcomer cannot take it first.
  struct Waiter : cancel::Signal::Watcher {
    explicit Waiter(Core& core) : core(core), timer(core.context) {}
    void Raised() override { timer.cancel(); }
    ~Waiter() {
      if (queued) core.waiters.erase(position);
      // Destroyed between being handed something and resuming: give it back.
      if (conn) {
        core.Release(std::move(conn));
      } else if (room) {
        core.FreeRoom();
      }
    }
    Core& core;
    asio::steady_timer timer;
    std::list<Waiter*>::iterator position;
    bool queued = false;
    Connection conn;    // handed over by Release (counted in its leases)
    bool room = false;  // may open a connection of its own
  };

  Core(asio::io_context& context, ConnSettings settings, Options options)
      : context(context), settings(std::move(settings)), options(options) {
    if (this->settings.statement_timeout.count() > 0)
      answers = std::make_shared<AnswerWatch>(
          context, this->settings.statement_timeout + AsyncConnection::kAnswerGrace);
  }

  asio::awaitable<err::Result<Lease>> Acquire(cancel::Signal* gone);
  // The connection carrying statements that takes one more, if any.
  Connection Sharable() const;
  // Lends the connection once more (a statement or a waiter).
  Lease Lend(Connection conn, bool reused);
  // A lease ends.
  void Release(Connection conn);
  // Lends the connection to the first waiters, as many as it takes.
  void HandOver(const Connection& conn);
  // A connection closed or was never opened: the first waiter may open one.
  void FreeRoom();
  Waiter* Dequeue();
  void Close();

  asio::io_context& context;
  const ConnSettings settings;
  const Options options;
  std::shared_ptr<AnswerWatch> answers;  // null without a statement_timeout; each connection keeps a share
  std::vector<Connection> idle;
  std::vector<Connection> busy;  // lent to statements or waiters
  std::list<Waiter*> waiters;    // in the order they came
  bool closed = false;           // the pool is gone; connections given back now close
  // Written on the pool's thread only; atomic so that anyone may read them.
  const std::shared_ptr<Counters> figures = std::make_shared<Counters>();
  std::atomic<int>& open = figures->open;        // connections open, being opened, or promised to a waiter
  std::atomic<int>& idle_count = figures->idle;  // idle.size()
  std::atomic<std::uint64_t>& waits = figures->waits;
  std::atomic<std::uint64_t>& wait_timeouts = figures->wait_timeouts;
  std::atomic<std::uint64_t>& connect_failures = figures->connect_failures;
  std::atomic<std::uint64_t>& discarded = figures->discarded;
};

AsyncPool::Core::Waiter* AsyncPool::Core::Dequeue() {
  Waiter* w = waiters.front();
  waiters.pop_front();
  w->queued = false;
  return w;
}

AsyncPool::Core::Connection AsyncPool::Core::Sharable() const {
  // The busiest: the fewer connections carry the load, the more statements
  // each backend reads at once.
  const Connection* best = nullptr;
  for (const Connection& c : busy)
    if (c->leases < options.pipeline_depth && (!best || c->leases > (*best)->leases) && c->conn->TakesMore())
      best = &c;
  return best ? *best : nullptr;
}

AsyncPool::Core::Lease AsyncPool::Core::Lend(Connection conn, bool reused) {
  if (conn->leases++ == 0) busy.push_back(conn);
  return Lease(shared_from_this(), std::move(conn), reused);
}

void AsyncPool::Core::HandOver(const Connection& conn) {
  while (!waiters.empty() && conn->leases < options.pipeline_depth && conn->conn->TakesMore()) {
    Waiter* w = Dequeue();
    if (conn->leases++ == 0) busy.push_back(conn);
    w->conn = conn;
    w->timer.cancel();
  }
}

void AsyncPool::Core::Release(Connection conn) {
  if (--conn->leases > 0) {
    // Still carrying others' statements: waiters may share it.
    if (!closed) HandOver(conn);
    return;
  }
  std::erase(busy, conn);
  const bool broken = conn->conn->Broken();
  if (!broken && !closed) {
    HandOver(conn);
    if (conn->leases == 0) {
      idle.push_back(std::move(conn));
      ++idle_count;
    }
    return;
  }
  if (broken) ++discarded;
  conn.reset();
  FreeRoom();
}

void AsyncPool::Core::FreeRoom() {
  if (closed || waiters.empty()) {
    --open;
    return;
  }
  Waiter* w = Dequeue();
  w->room = true;
  w->timer.cancel();
}

void AsyncPool::Core::Close() {
  closed = true;
  open -= static_cast<int>(idle.size());
  idle.clear();
  idle_count = 0;
  while (!waiters.empty()) Dequeue()->timer.cancel();
}

asio::awaitable<err::Result<AsyncPool::Core::Lease>> AsyncPool::Core::Acquire(cancel::Signal* gone) {
  const auto deadline = std::chrono::steady_clock::now() + options.wait_limit;
  bool waited = false;
  for (;;) {
    if (closed) co_return err::Fail(err::Code::kUnavailable, "pg: the pool is closed");
    if (gone && gone->raised()) co_return err::Fail(ErrCancelled);
    bool may_open = false;
    Connection conn;
    // Those already waiting go first.
    if (waiters.empty()) {
      if (Connection shared = Sharable()) co_return Lend(std::move(shared), true);
      while (!idle.empty()) {
        conn = std::move(idle.back());
        idle.pop_back();
        --idle_count;
        if (conn->conn->Alive()) co_return Lend(std::move(conn), true);
        conn.reset();
        --open;
        ++discarded;
      }
      if (open < options.max_connections) {
        ++open;
        may_open = true;
      }
    }
    if (!may_open) {
      if (!waited) ++waits;
      waited = true;
      if (std::chrono::steady_clock::now() >= deadline) {
        ++wait_timeouts;
        co_return err::Fail(err::Code::kUnavailable,
                            "pg: no free connection within " + std::to_string(options.wait_limit.count()) +
                                " ms (all " + std::to_string(options.max_connections) + " in use)");
      }
      Waiter w(*this);
      w.position = waiters.insert(waiters.end(), &w);
      w.queued = true;
      w.timer.expires_at(deadline);
      boost::system::error_code ec;
      {
        const cancel::Watching watching(gone, w);
        co_await w.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (w.conn) {
        // Handed over with its lease counted.
        Lease lease(shared_from_this(), std::move(w.conn), true);
        AsyncConnection& c = *lease.slot->conn;
        if (!c.Broken() && (c.UnderWay() > 0 || c.Alive())) co_return std::move(lease);
        // Broken while others hold it: they discard it; this one looks again.
        if (lease.slot->leases > 1) continue;
        // Dead while idle: its place is this waiter's to open a fresh one in.
        lease.slot->leases = 0;
        std::erase(busy, lease.slot);
        lease.slot.reset();
        ++discarded;
        may_open = true;
      } else if (w.room) {
        w.room = false;
        may_open = true;
      } else {
        continue;  // the wait limit passed, the pool closed, or the asker has gone
      }
    }
    auto opened = co_await AsyncConnection::Open(
        context, settings,
        {.watch = answers.get(),
         .named_statements = options.named_statements,
         .run_blocking = options.run_blocking ? &options.run_blocking : nullptr,
         .pipeline_window = options.pipeline_window});
    if (opened) co_return Lend(std::make_shared<Slot>(std::move(*opened)), false);
    ++connect_failures;
    FreeRoom();
    co_return err::Fail(opened.error());
  }
}

err::Result<std::unique_ptr<AsyncPool>> AsyncPool::Open(asio::io_context& context, std::string_view dsn) {
  return Open(context, dsn, Options{});
}

err::Result<std::unique_ptr<AsyncPool>> AsyncPool::Open(asio::io_context& context, std::string_view dsn,
                                                        Options options) {
  auto settings = ParseConnString(dsn);
  if (!settings) return err::Fail(settings.error());
  if (options.max_connections < 1) options.max_connections = 1;
  return std::unique_ptr<AsyncPool>(
      new AsyncPool(std::make_shared<Core>(context, std::move(*settings), options)));
}

AsyncPool::AsyncPool(std::shared_ptr<Core> core) : core_(std::move(core)) {}

AsyncPool::~AsyncPool() { core_->Close(); }

int AsyncPool::OpenConnections() const { return core_->open; }

AsyncPool::Stats AsyncPool::Counters::Read() const {
  const int opened = open.load(std::memory_order_relaxed);
  return {.open = opened,
          .in_use = opened - idle.load(std::memory_order_relaxed),
          .waits = waits.load(std::memory_order_relaxed),
          .wait_timeouts = wait_timeouts.load(std::memory_order_relaxed),
          .connect_failures = connect_failures.load(std::memory_order_relaxed),
          .discarded = discarded.load(std::memory_order_relaxed)};
}

AsyncPool::Stats AsyncPool::Statistics() const { return core_->figures->Read(); }

std::shared_ptr<const AsyncPool::Counters> AsyncPool::SharedCounters() const { return core_->figures; }

asio::awaitable<err::Result<Result>> AsyncPool::Run(std::string_view sql, const Param* params, size_t count) {
  // The frame keeps the state alive: the context may destroy it after the pool.
  const std::shared_ptr<Core> core = core_;
  assert(core->context.get_executor().running_in_this_thread());
  if (auto checked = CheckStatement(sql, params, count); !checked) co_return err::Fail(checked.error());
  cancel::Signal* const gone = co_await cancel::CurrentSignal();

  for (int attempt = 0;; ++attempt) {
    auto lease = co_await core->Acquire(gone);
    if (!lease) co_return err::Fail(lease.error());
    AsyncConnection::Outcome out = co_await lease->slot->conn->Run(sql, params, count, gone);
    if (out.names_refused && core->options.on_names_refused) core->options.on_names_refused();
    // Once only: a second failure is the answer.
    const bool retry = !out.result && attempt == 0 &&
                       ((out.not_sent && lease->reused && lease->slot->conn->Broken()) || out.stray_cancel ||
                        (out.lost && OnlyReads(sql)));
    core->Release(std::move(lease->slot));
    if (!retry) co_return std::move(out.result);
  }
}

asio::awaitable<err::Result<std::int64_t>> AsyncPool::Count(std::string_view sql, const Param* params,
                                                            size_t count) {
  err::Result<Result> res = co_await Run(sql, params, count);
  if (!res) co_return err::Fail(res.error());
  co_return res->RowsAffected();
}

}  // namespace pg

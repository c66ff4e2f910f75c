#include "pg/async_connection.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pg/errors.hpp"
#include "pg/libpq_errors.hpp"

namespace pg {

namespace asio = boost::asio;

namespace {

// The error libpq's own (blocking) connect reports when connect_timeout runs
// out, word for word, so the log reads as it would from any libpq client.
err::Error ConnectTimedOut(pg_conn* conn) {
  const std::string host = PQhost(conn) ? PQhost(conn) : "";
  const std::string port = PQport(conn) ? PQport(conn) : "";
  const std::string server = !host.empty() && host.front() == '/'
                                 ? "on socket \"" + host + "/.s.PGSQL." + port + "\""
                                 : "at \"" + host + "\", port " + port;
  return err::Error(err::Code::kUnavailable,
                    "pg: connection to server " + server + " failed: timeout expired");
}

}  // namespace

AsyncConnection::AsyncConnection(asio::io_context& context, pg_conn* conn, Options options)
    : conn_(conn),
      context_(context),
      socket_(context),
      connect_timer_(context),
      watch_(options.watch ? options.watch->shared_from_this() : nullptr),
      run_blocking_(options.run_blocking),
      named_statements_(options.named_statements),
      pipeline_window_(options.pipeline_window) {
  PQsetNoticeReceiver(conn_, &AsyncConnection::OnNotice, this);
}

AsyncConnection::~AsyncConnection() {
  if (ticket_) watch_->Stop(*ticket_);
  boost::system::error_code ignored;
  socket_.close(ignored);  // the duplicate; libpq closes its own
  PQfinish(conn_);
}

AsyncConnection::Waiting::Waiting(AsyncConnection& c, Command& command, cancel::Signal* gone)
    : c(c), command(&command), gone(gone), wakeup(c.context_) {
  command.waiting = this;
}

AsyncConnection::Waiting::~Waiting() {
  if (command) {
    // Its coroutine was destroyed half-way: the answer has no taker, and
    // the connection is never lent again.
    command->waiting = nullptr;
    c.abandoned_ = true;
  }
  if (c.reader_ == this) c.reader_ = nullptr;
}

void AsyncConnection::Waiting::Raised() {
  if (command) c.Cancel(*command);
}

void AsyncConnection::Overdue() {
  ticket_.reset();  // spent
  overdue_ = true;
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

void AsyncConnection::Cancel(const Command& command) {
  // The server runs the oldest; a request for a later one would reach it.
  if (commands_.empty() || &commands_.front() != &command) return;
  if (run_blocking_ == nullptr || cancel_sent_ || Broken()) return;
  // A PGcancel holds what the request needs, independent of the connection.
  std::shared_ptr<PGcancel> request(PQgetCancel(conn_), PQfreeCancel);
  if (!request) return;
  // The server may be done with this one and on to the next by the time
  // the request lands.
  for (Command& later : commands_) later.exposed = &later != &command;
  cancel_sent_ = std::make_shared<std::atomic<bool>>(false);
  (*run_blocking_)([request, through = cancel_sent_] {
    char error[256];
    // Whether or not the server took it: what matters is that it will not come later.
    (void)PQcancel(request.get(), error, sizeof error);
    through->store(true, std::memory_order_release);
  });
}

asio::awaitable<void> AsyncConnection::SettleCancel() {
  // Another statement may wait for the same request (to go after it).
  const std::shared_ptr<std::atomic<bool>> sent = cancel_sent_;
  if (!sent) co_return;
  // The request's thread only sets a flag, so that nothing from it reaches an
  // io_context that may be gone; it is looked at every few milliseconds.
  constexpr auto kLook = std::chrono::milliseconds(2);
  const auto deadline = std::chrono::steady_clock::now() + kCancelLimit;
  asio::steady_timer look(context_);
  while (!sent->load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      abandoned_ = true;  // it may still arrive: this connection is never used again
      break;
    }
    look.expires_after(kLook);
    boost::system::error_code ignored;
    co_await look.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  if (cancel_sent_ == sent) cancel_sent_.reset();
}

void AsyncConnection::OnNotice(void* self, const PGresult* res) {
  // Notices are not ours to print (the log has its own format). A FATAL one
  // arriving while idle is the server ending this session.
  if (EndsSession(res)) static_cast<AsyncConnection*>(self)->server_gone_ = true;
}

asio::awaitable<err::Result<std::unique_ptr<AsyncConnection>>> AsyncConnection::Open(
    asio::io_context& context, const ConnSettings& settings, Options options) {
  std::vector<const char*> keys, values;
  for (size_t i = 0; i < settings.keys.size(); ++i) {
    keys.push_back(settings.keys[i].c_str());
    values.push_back(settings.values[i].c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  pg_conn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
  if (conn == nullptr) co_return err::Fail(err::Code::kInternal, "pg: out of memory while connecting");
  std::unique_ptr<AsyncConnection> c(new AsyncConnection(context, conn, options));
  if (PQstatus(conn) == CONNECTION_BAD) co_return err::Fail(ConnError(conn, "connection failed"));

  // libpq applies connect_timeout only when it connects blocking.
  const std::chrono::milliseconds connect_limit = ConnectTimeout(settings);
  const Deadline deadline =
      connect_limit.count() > 0 ? Deadline(std::chrono::steady_clock::now() + connect_limit) : std::nullopt;
  // As libpq's documentation says: start as if PQconnectPoll had asked to write.
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK) {
    if (polling == PGRES_POLLING_FAILED) co_return err::Fail(ConnError(conn, "connection failed"));
    if (auto registered = c->Register(); !registered) co_return err::Fail(registered.error());
    const bool reading = polling == PGRES_POLLING_READING;
    const Wake wake = co_await c->WaitFor(reading, !reading, deadline);
    if (wake == Wake::kTimedOut) co_return err::Fail(ConnectTimedOut(conn));
    if (wake == Wake::kFailed) co_return err::Fail(ConnError(conn, "could not watch the connection"));
    polling = PQconnectPoll(conn);
  }
  if (PQstatus(conn) != CONNECTION_OK || PQsetnonblocking(conn, 1) != 0)
    co_return err::Fail(ConnError(conn, "connection failed"));
  if (auto registered = c->Register(); !registered) co_return err::Fail(registered.error());
  if (PQenterPipelineMode(conn) != 1) co_return err::Fail(ConnError(conn, "could not enter pipeline mode"));

  // Timestamps are read in ISO form; ask for it unless the server already uses it.
  const char* style = PQparameterStatus(conn, "DateStyle");
  if (style == nullptr || std::strncmp(style, "ISO", 3) != 0) {
    if (PQsendQueryParams(conn, "SET DateStyle TO ISO", 0, nullptr, nullptr, nullptr, nullptr, 0) == 0)
      co_return err::Fail(ConnError(conn, "could not send SET"));
    auto queued = c->Queue();
    if (!queued) co_return err::Fail(queued.error());
    auto res = (co_await c->Answer(**queued, nullptr)).result;
    if (!res) co_return err::Fail(res.error());
    if (!Succeeded(res->get())) co_return err::Fail(ResultError(res->get(), conn));
  }
  c->answered_ = std::chrono::steady_clock::now();
  co_return std::move(c);
}

err::Result<void> AsyncConnection::Register() {
  // Closing the old duplicate first also covers a new socket under the old
  // number: the reactor registers it afresh.
  boost::system::error_code ec;
  socket_.close(ec);
  const int fd = PQsocket(conn_);
  if (fd < 0) return err::Fail(ConnError(conn_, "connection has no socket"));
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own >= 0) socket_.assign(own, ec);
  if (own < 0 || ec) {
    if (own >= 0) ::close(own);
    lost_ = true;
    return err::Fail(err::Code::kUnavailable,
                     "pg: could not watch the connection's socket: " +
                         (own < 0 ? std::string(std::strerror(errno)) : ec.message()));
  }
  return err::Ok();
}

asio::awaitable<AsyncConnection::Wake> AsyncConnection::WaitFor(bool readable, bool writable,
                                                                Deadline deadline) {
  if (readable && !writable && !deadline) {
    // The common case, a statement waiting for its answer: one plain wait.
    boost::system::error_code ec;
    co_await socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                                asio::redirect_error(asio::use_awaitable, ec));
    co_return ec ? Wake::kFailed : Wake::kReady;
  }
  if (deadline) {
    if (std::chrono::steady_clock::now() >= *deadline) co_return Wake::kTimedOut;
    connect_timer_.expires_at(*deadline);
  }
  // The first of the waits to finish decides and cancels the others; the
  // coroutine resumes only when all have finished, so no wait outlives it.
  auto initiate = [this, readable, writable, timed = deadline.has_value()](auto handler) {
    using Handler = decltype(handler);
    struct State {
      explicit State(Handler h) : handler(std::move(h)) {}
      Handler handler;
      int pending = 0;
      std::optional<Wake> first;
    };
    auto state = std::make_shared<State>(std::move(handler));
    auto done = [this, state](Wake wake) {
      if (!state->first) {
        state->first = wake;
        boost::system::error_code ignored;
        socket_.cancel(ignored);
        connect_timer_.cancel();
      }
      if (--state->pending == 0) {
        Handler h = std::move(state->handler);
        std::move(h)(*state->first);
      }
    };
    auto on_socket = [done](const boost::system::error_code& ec) { done(ec ? Wake::kFailed : Wake::kReady); };
    state->pending = int{readable} + int{writable} + int{timed};
    if (readable) socket_.async_wait(asio::posix::stream_descriptor::wait_read, on_socket);
    if (writable) socket_.async_wait(asio::posix::stream_descriptor::wait_write, on_socket);
    if (timed)
      connect_timer_.async_wait(
          [done](const boost::system::error_code& ec) { done(ec ? Wake::kFailed : Wake::kTimedOut); });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Wake)>(std::move(initiate),
                                                                                     asio::use_awaitable);
}

bool AsyncConnection::Broken() const {
  return server_gone_ || abandoned_ || lost_ || PQstatus(conn_) != CONNECTION_OK;
}

bool AsyncConnection::TakesMore() const {
  if (Broken() || cancel_sent_) return false;
  if (commands_.empty()) return true;
  const auto now = std::chrono::steady_clock::now();
  return now - commands_.front().sent < pipeline_window_ && now - answered_ < pipeline_window_;
}

bool AsyncConnection::Alive() {
  if (!Broken() && std::chrono::steady_clock::now() - answered_ < kTrustedIdle) return true;
  // A closed socket stays readable; a goodbye message may come before the
  // end of stream, so read until nothing is pending (bounded).
  for (int i = 0; i < 8 && !Broken(); ++i) {
    pollfd p{PQsocket(conn_), POLLIN, 0};
    if (p.fd < 0) return false;
    if (::poll(&p, 1, 0) <= 0) break;  // nothing pending (or poll failed; let the statement tell)
    if (PQconsumeInput(conn_) == 0) return false;
    while (PGnotify* n = PQnotifies(conn_)) PQfreemem(n);
  }
  return !Broken();
}

err::Error AsyncConnection::Abandon() {
  // The session may still be mid-statement on the server, whose own time
  // limit ends it; this side never uses the connection again.
  abandoned_ = true;
  return err::Error(err::Code::kDeadlineExceeded, "pg: no answer from the server within " +
                                                      std::to_string(watch_->limit().count()) +
                                                      " ms; connection abandoned");
}

err::Result<AsyncConnection::Command*> AsyncConnection::Queue() {
  // Without its sync the command cannot have taken effect.
  if (PQpipelineSync(conn_) == 0) return err::Fail(Lose(ConnError(conn_, "could not send statement")));
  Command& command = commands_.emplace_back();
  command.sent = std::chrono::steady_clock::now();
  if (commands_.size() == 1) Time();
  // What libpq could not send yet goes out as the reader loops: the
  // commands before this one were sent whole, so their answers come.
  return &command;
}

err::Result<AsyncConnection::Command*> AsyncConnection::Queued(int sent) {
  if (sent == 0) return err::Fail(Lose(ConnError(conn_, "could not send statement")));
  return Queue();
}

err::Error AsyncConnection::Lose(err::Error e) {
  FailAll(e);
  // The reader waits on the socket, not on a wake-up.
  boost::system::error_code ignored;
  socket_.cancel(ignored);
  return e;
}

void AsyncConnection::Time() {
  if (!watch_) return;
  if (ticket_) watch_->Stop(*ticket_);
  ticket_.reset();
  if (!commands_.empty()) ticket_ = watch_->Start(*this);
}

void AsyncConnection::Finish(err::Result<ResultPtr> answer) {
  Command& oldest = commands_.front();
  if (Waiting* w = oldest.waiting) {
    w->answer = std::move(answer);
    w->exposed = oldest.exposed;
    w->command = nullptr;
    w->wakeup.Wake();
  }
  commands_.pop_front();
  answered_ = std::chrono::steady_clock::now();
  Time();
  // The next is the server's now: one whose asker has gone is cancelled.
  if (!commands_.empty()) {
    const Waiting* next = commands_.front().waiting;
    if (next && next->gone && next->gone->raised()) Cancel(commands_.front());
  }
}

void AsyncConnection::FailAll(const err::Error& e) {
  lost_ = true;  // never used again
  while (!commands_.empty()) {
    ResultPtr& kept = commands_.front().kept;
    // A failure the server reported (it ended the session, say) says more.
    if (kept && !Succeeded(kept.get())) {
      Finish(std::move(kept));
    } else {
      Finish(err::Fail(e));
    }
  }
}

void AsyncConnection::Take(ResultPtr res) {
  Command& oldest = commands_.front();
  switch (PQresultStatus(res.get())) {
    case PGRES_PIPELINE_SYNC:  // the command's end
      Finish(std::move(oldest.kept));
      return;
    case PGRES_PIPELINE_ABORTED:  // skipped after a failure, which is kept
      return;
    default:
      if (auto kept = KeepResult(oldest.kept, std::move(res)); !kept) {
        server_gone_ = true;  // mid-protocol: dropped
        FailAll(kept.error());
      }
  }
}

asio::awaitable<void> AsyncConnection::Read(Waiting& w) {
  int empty = 0;  // results in a row that ended a command without any result of it
  while (!w.answer) {
    if (overdue_) {
      FailAll(Abandon());
      break;
    }
    if (abandoned_) {
      FailAll(err::Error(err::Code::kUnavailable, "pg: connection abandoned"));
      break;
    }
    const int flushed = PQflush(conn_);
    if (flushed < 0) {
      FailAll(ConnError(conn_, "could not send statement"));
      break;
    }
    if (!PQisBusy(conn_)) {
      ResultPtr res(PQgetResult(conn_));
      if (res) {
        empty = 0;
        Take(std::move(res));
      } else if (++empty > 1 || PQstatus(conn_) != CONNECTION_OK) {
        // Each command's results end in one null and then its sync: more
        // nulls mean libpq has given up on the connection.
        FailAll(ConnError(conn_, "connection lost"));
        break;
      }
      continue;
    }
    // The server may need its answers read before it takes more input.
    const Wake wake = co_await WaitFor(true, flushed == 1, std::nullopt);
    if (overdue_) continue;
    if (wake == Wake::kFailed) {
      FailAll(ConnError(conn_, "connection lost"));
      break;
    }
    if (PQconsumeInput(conn_) == 0) {
      FailAll(ConnError(conn_, "connection lost"));
      break;
    }
  }
}

asio::awaitable<AsyncConnection::Answered> AsyncConnection::Answer(Command& command, cancel::Signal* gone) {
  Waiting w(*this, command, gone);
  const cancel::Watching watching(gone, w);
  while (!w.answer) {
    // Raised before it was the oldest, it may be now.
    if (gone && gone->raised()) Cancel(command);
    if (reader_ != nullptr) {
      co_await w.wakeup.Wait();
      continue;
    }
    reader_ = &w;
    co_await Read(w);
    reader_ = nullptr;
    // Those still waiting read on: the oldest of them takes over.
    for (Command& c : commands_) {
      if (c.waiting) {
        c.waiting->wakeup.Wake();
        break;
      }
    }
  }
  co_return Answered{std::move(*w.answer), w.exposed};
}

asio::awaitable<AsyncConnection::Outcome> AsyncConnection::Run(std::string_view sql, const Param* params,
                                                               size_t count, cancel::Signal* gone) {
  // A cancel request on its way could reach this statement.
  co_await SettleCancel();
  Outcome out = co_await Send(sql, params, count, gone);
  co_await SettleCancel();
  if (gone && gone->raised()) out.result = err::Fail(ErrCancelled);
  co_return out;
}

asio::awaitable<AsyncConnection::Outcome> AsyncConnection::Send(std::string_view sql, const Param* params,
                                                                size_t count, cancel::Signal* gone) {
  if (gone && gone->raised()) co_return Outcome{err::Fail(ErrCancelled), true};
  std::vector<const char*> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = params[i].IsNull() ? nullptr : params[i].Text().c_str();
  const int n = static_cast<int>(count);

  const Prepared* prepared = nullptr;
  if (auto it = prepared_.find(sql); it != prepared_.end()) {
    prepared = &it->second;
  } else if (named_statements_ && prepared_.size() < kMaxPrepared) {
    const std::string text(sql);
    Prepared& entry = prepared_.emplace(text, Prepared{.name = "s" + std::to_string(++names_)}).first->second;
    std::optional<Outcome> failed;
    if (auto queued = Queued(PQsendPrepare(conn_, entry.name.c_str(), text.c_str(), n, nullptr)); !queued) {
      failed = Outcome{err::Fail(queued.error()), true};
    } else if (Outcome prepared_out = Conclude(co_await Answer(**queued, gone), true); !prepared_out.result) {
      // Preparing has no effect on data, so a dead connection here means the
      // statement itself never ran. One that went silent is not tried again:
      // the next would most likely wait as long.
      prepared_out.not_sent = prepared_out.lost;
      failed = std::move(prepared_out);
    }
    if (failed) {
      // Only this coroutine removes the entry; the map's elements stay put.
      prepared_.erase(text);
      co_return std::move(*failed);
    }
    entry.ready = true;
    prepared = &entry;
    if (gone && gone->raised()) co_return Outcome{err::Fail(ErrCancelled), true};
    // A cancel request for another statement may be on its way: this one
    // goes only once it is through.
    co_await SettleCancel();
    if (Broken()) co_return Outcome{err::Fail(ConnError(conn_, "connection lost")), true};
  }

  int sent = 0;
  const bool named = prepared && prepared->ready;
  if (named) {
    sent = PQsendQueryPrepared(conn_, prepared->name.c_str(), n, values.data(), nullptr, nullptr, 0);
  } else {
    const std::string text(sql);
    sent = PQsendQueryParams(conn_, text.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0);
  }
  auto queued = Queued(sent);
  if (!queued) co_return Outcome{err::Fail(queued.error()), true};
  co_return Conclude(co_await Answer(**queued, gone), named);
}

AsyncConnection::Outcome AsyncConnection::Conclude(Answered answered, bool named) {
  if (!answered.result) return Outcome{.result = err::Fail(answered.result.error()), .lost = Lost()};
  const PGresult* res = answered.result->get();
  if (Succeeded(res)) return Outcome{.result = Result(answered.result->release())};
  return Outcome{.result = err::Fail(ResultError(res, conn_)),
                 .lost = Lost(),
                 .stray_cancel = answered.exposed && HasSqlState(res, kQueryCanceled),
                 .names_refused = named && RefusesNames(res)};
}

}  // namespace pg

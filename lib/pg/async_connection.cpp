#include "pg/async_connection.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <string>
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
      socket_(context),
      connect_timer_(context),
      watch_(options.watch),
      run_blocking_(options.run_blocking),
      named_statements_(options.named_statements) {
  PQsetNoticeReceiver(conn_, &AsyncConnection::OnNotice, this);
}

AsyncConnection::~AsyncConnection() {
  // Asio lets go of the socket first; libpq closes it.
  if (socket_.is_open()) (void)socket_.release();
  PQfinish(conn_);
}

AsyncConnection::Timed::Timed(AsyncConnection& c) : c_(c) {
  c_.overdue_ = false;
  if (c_.watch_) c_.ticket_ = c_.watch_->Start(c_);
}

AsyncConnection::Timed::~Timed() {
  if (c_.ticket_) c_.watch_->Stop(*c_.ticket_);
  c_.ticket_.reset();
}

void AsyncConnection::Overdue() {
  ticket_.reset();  // spent
  overdue_ = true;
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

void AsyncConnection::Raised() {
  if (!busy_ || run_blocking_ == nullptr || cancel_sent_) return;
  // A PGcancel holds what the request needs, independent of the connection.
  std::shared_ptr<PGcancel> request(PQgetCancel(conn_), PQfreeCancel);
  if (!request) return;
  cancel_sent_ = std::make_shared<std::atomic<bool>>(false);
  (*run_blocking_)([request, through = cancel_sent_] {
    char error[256];
    // Whether or not the server took it: what matters is that it will not come later.
    (void)PQcancel(request.get(), error, sizeof error);
    through->store(true, std::memory_order_release);
  });
}

asio::awaitable<void> AsyncConnection::SettleCancel() {
  if (!cancel_sent_) co_return;
  // The request's thread only sets a flag, so that nothing from it reaches an
  // io_context that may be gone; it is looked at every few milliseconds.
  constexpr auto kLook = std::chrono::milliseconds(2);
  const auto deadline = std::chrono::steady_clock::now() + kCancelLimit;
  while (!cancel_sent_->load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      abandoned_ = true;  // it may still arrive: this connection is never used again
      break;
    }
    (void)co_await WaitFor(false, false, std::chrono::steady_clock::now() + kLook);
  }
  cancel_sent_.reset();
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

  // Timestamps are read in ISO form; ask for it unless the server already uses it.
  const char* style = PQparameterStatus(conn, "DateStyle");
  if (style == nullptr || std::strncmp(style, "ISO", 3) != 0) {
    if (PQsendQuery(conn, "SET DateStyle TO ISO") == 0)
      co_return err::Fail(ConnError(conn, "could not send SET"));
    Timed timed(*c);
    auto res = co_await c->Finish();
    if (!res) co_return err::Fail(res.error());
    if (!Succeeded(res->get())) co_return err::Fail(ResultError(res->get(), conn));
  }
  co_return std::move(c);
}

err::Result<void> AsyncConnection::Register() {
  // Letting go first also covers a new socket under the old number: the
  // reactor registers it afresh instead of trusting a stale registration.
  if (socket_.is_open()) (void)socket_.release();
  const int fd = PQsocket(conn_);
  if (fd < 0) return err::Fail(ConnError(conn_, "connection has no socket"));
  boost::system::error_code ec;
  socket_.assign(fd, ec);
  if (ec) {
    lost_ = true;
    return err::Fail(err::Code::kInternal, "pg: could not watch the connection's socket: " + ec.message());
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
  return server_gone_ || abandoned_ || lost_ || busy_ || PQstatus(conn_) != CONNECTION_OK;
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

asio::awaitable<err::Result<ResultPtr>> AsyncConnection::Finish() {
  // Cleared only once every result is read: a statement left half-way
  // (failed, or its coroutine destroyed) leaves the connection unusable.
  busy_ = true;
  for (;;) {
    const int flushed = PQflush(conn_);
    if (flushed == 0) break;
    if (flushed < 0) co_return err::Fail(ConnError(conn_, "could not send statement"));
    // The server may need its answers read before it takes more input.
    if (overdue_) co_return err::Fail(Abandon());
    const Wake wake = co_await WaitFor(true, true, std::nullopt);
    if (overdue_) co_return err::Fail(Abandon());
    if (wake == Wake::kFailed) {
      lost_ = true;
      co_return err::Fail(ConnError(conn_, "could not send statement"));
    }
    if (PQconsumeInput(conn_) == 0) co_return err::Fail(ConnError(conn_, "could not send statement"));
  }
  // One command gives one result; read to the end so the connection is idle again.
  ResultPtr first;
  for (;;) {
    while (PQisBusy(conn_)) {
      if (overdue_) co_return err::Fail(Abandon());
      const Wake wake = co_await WaitFor(true, false, std::nullopt);
      if (overdue_) co_return err::Fail(Abandon());
      if (wake == Wake::kFailed) {
        lost_ = true;
        co_return err::Fail(ConnError(conn_, "connection lost"));
      }
      if (PQconsumeInput(conn_) == 0) co_return err::Fail(ConnError(conn_, "connection lost"));
    }
    ResultPtr res(PQgetResult(conn_));
    if (!res) break;
    if (auto kept = KeepResult(first, std::move(res)); !kept) {
      server_gone_ = true;  // mid-protocol: dropped
      co_return err::Fail(kept.error());
    }
  }
  busy_ = false;
  answered_ = std::chrono::steady_clock::now();
  co_return std::move(first);
}

asio::awaitable<AsyncConnection::Outcome> AsyncConnection::Run(std::string_view sql, const Param* params,
                                                               size_t count, cancel::Signal* gone) {
  Outcome out = co_await Send(sql, params, count, gone);
  co_await SettleCancel();
  if (gone && gone->raised()) out.result = err::Fail(ErrCancelled);
  co_return out;
}

asio::awaitable<AsyncConnection::Outcome> AsyncConnection::Send(std::string_view sql, const Param* params,
                                                                size_t count, cancel::Signal* gone) {
  if (gone && gone->raised()) co_return Outcome{err::Fail(ErrCancelled), true};
  Timed timed(*this);
  const cancel::Watching watching(gone, *this);
  std::string text(sql);
  std::vector<const char*> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = params[i].IsNull() ? nullptr : params[i].Text().c_str();
  const int n = static_cast<int>(count);

  const std::string* name = nullptr;
  if (auto it = prepared_.find(text); it != prepared_.end()) {
    name = &it->second;
  } else if (named_statements_ && prepared_.size() < kMaxPrepared) {
    std::string fresh = "s" + std::to_string(prepared_.size() + 1);
    if (PQsendPrepare(conn_, fresh.c_str(), text.c_str(), n, nullptr) == 0)
      co_return Outcome{err::Fail(ConnError(conn_, "could not send statement")), true};
    auto res = co_await Finish();
    // Preparing has no effect on data, so a dead connection here means the
    // statement itself never ran. One that went silent is not tried again:
    // the next would most likely wait as long.
    if (!res) co_return Outcome{err::Fail(res.error()), Broken() && !abandoned_};
    if (!Succeeded(res->get())) co_return Outcome{err::Fail(ResultError(res->get(), conn_)), Broken()};
    name = &prepared_.emplace(std::move(text), std::move(fresh)).first->second;
    if (gone && gone->raised()) co_return Outcome{err::Fail(ErrCancelled), true};
  }

  const int sent =
      name ? PQsendQueryPrepared(conn_, name->c_str(), n, values.data(), nullptr, nullptr, 0)
           : PQsendQueryParams(conn_, text.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0);
  if (sent == 0) co_return Outcome{err::Fail(ConnError(conn_, "could not send statement")), true};

  auto res = co_await Finish();
  if (!res) co_return Outcome{err::Fail(res.error()), false};
  if (!Succeeded(res->get())) co_return Outcome{err::Fail(ResultError(res->get(), conn_)), false};
  co_return Outcome{Result(res->release()), false};
}

}  // namespace pg

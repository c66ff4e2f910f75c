// A connection's life and one statement's run on it.
#include "pg/async_connection.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <string>
#include <vector>

#include "pg/errors.hpp"
#include "pg/libpq_errors.hpp"

namespace pg {

namespace asio = boost::asio;

AsyncConnection::AsyncConnection(asio::io_context& context, pg_conn* conn, Options options)
    : conn_(conn),
      context_(context),
      socket_(context),
      watch_(options.watch ? options.watch->shared_from_this() : nullptr),
      run_blocking_(options.run_blocking),
      pipeline_window_(options.pipeline_window),
      statements_(options.named_statements) {
  PQsetNoticeReceiver(conn_, &AsyncConnection::OnNotice, this);
}

AsyncConnection::~AsyncConnection() {
  *self_ = nullptr;
  if (ticket_) watch_->Stop(*ticket_);
  PQfinish(conn_);  // the watch closes its duplicate of the socket itself
}

void AsyncConnection::OnNotice(void* self, const PGresult* res) {
  // Notices are not ours to print (the log has its own format). A FATAL one
  // arriving while idle is the server ending this session.
  if (EndsSession(res)) static_cast<AsyncConnection*>(self)->Mark(Health::kServerGone);
}

bool AsyncConnection::Broken() const { return health_ != Health::kSound || PQstatus(conn_) != CONNECTION_OK; }

bool AsyncConnection::TakesMore() const {
  if (Broken() || cancel_.Pending()) return false;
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

asio::awaitable<AsyncConnection::Outcome> AsyncConnection::Run(std::string_view sql, const Param* params,
                                                               size_t count, cancel::Signal* gone) {
  // A cancel request on its way could reach this statement.
  co_await SettleCancel();
  if (Broken()) co_return Outcome{err::Fail(ConnError(conn_, "connection lost")), true};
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

  const StatementCache::Entry* prepared = statements_.Find(sql);
  if (prepared == nullptr) {
    if (StatementCache::Entry* entry = statements_.Add(sql)) {
      const std::string text(sql);
      std::optional<Outcome> failed;
      auto queued = [&] {
        const SendBatch::Capture capture = Capturing();
        return Queue(PQsendPrepare(conn_, entry->name.c_str(), text.c_str(), n, nullptr), capture);
      }();
      if (!queued) {
        failed = Outcome{err::Fail(queued.error()), true};
      } else if (Outcome out = Conclude(co_await Answer(**queued, gone), true); !out.result) {
        // Preparing has no effect on data, so a dead connection here means the
        // statement itself never ran. One that went silent is not tried again:
        // the next would most likely wait as long.
        out.not_sent = out.lost;
        failed = std::move(out);
      }
      if (failed) {
        // Only this coroutine forgets the entry; the cache's entries stay put.
        statements_.Forget(text);
        co_return std::move(*failed);
      }
      entry->ready = true;
      prepared = entry;
      if (gone && gone->raised()) co_return Outcome{err::Fail(ErrCancelled), true};
      // A cancel request for another statement may be on its way: this one
      // goes only once it is through.
      co_await SettleCancel();
      if (Broken()) co_return Outcome{err::Fail(ConnError(conn_, "connection lost")), true};
    }
  }

  const bool named = prepared && prepared->ready;
  auto queued = [&] {
    const SendBatch::Capture capture = Capturing();
    if (named)
      return Queue(PQsendQueryPrepared(conn_, prepared->name.c_str(), n, values.data(), nullptr, nullptr, 0),
                   capture);
    const std::string text(sql);
    return Queue(PQsendQueryParams(conn_, text.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0),
                 capture);
  }();
  if (!queued) co_return Outcome{err::Fail(queued.error()), true};
  co_return Conclude(co_await Answer(**queued, gone), named);
}

AsyncConnection::Outcome AsyncConnection::Conclude(Answered answered, bool named) {
  if (!answered.result)
    return Outcome{.result = err::Fail(answered.result.error()), .not_sent = answered.unsent, .lost = Lost()};
  const PGresult* res = answered.result->get();
  if (Succeeded(res)) return Outcome{.result = Result(answered.result->release())};
  return Outcome{.result = err::Fail(ResultError(res, conn_)),
                 .lost = Lost(),
                 .stray_cancel = answered.exposed && HasSqlState(res, kQueryCanceled),
                 .names_refused = named && RefusesNames(res)};
}

}  // namespace pg

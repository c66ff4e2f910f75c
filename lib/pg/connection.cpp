#include "pg/connection.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pg/libpq_errors.hpp"

namespace pg {

Connection::Connection(pg_conn* conn, std::chrono::milliseconds answer_limit)
    : conn_(conn), answer_limit_(answer_limit) {
  PQsetNoticeReceiver(conn_, &Connection::OnNotice, this);
}

Connection::~Connection() { PQfinish(conn_); }

void Connection::OnNotice(void* self, const PGresult* res) {
  // Notices are not ours to print (the log has its own format). A FATAL one
  // arriving while idle is the server ending this session.
  if (EndsSession(res)) static_cast<Connection*>(self)->server_gone_ = true;
}

err::Result<std::unique_ptr<Connection>> Connection::Open(const ConnSettings& settings) {
  std::vector<const char*> keys, values;
  for (size_t i = 0; i < settings.keys.size(); ++i) {
    keys.push_back(settings.keys[i].c_str());
    values.push_back(settings.values[i].c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  pg_conn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (conn == nullptr) return err::Fail(err::Code::kInternal, "pg: out of memory while connecting");
  if (PQstatus(conn) != CONNECTION_OK || PQsetnonblocking(conn, 1) != 0) {
    err::Error e = ConnError(conn, "connection failed");
    PQfinish(conn);
    return err::Fail(std::move(e));
  }
  const auto limit = settings.statement_timeout.count() > 0 ? settings.statement_timeout + kAnswerGrace
                                                            : std::chrono::milliseconds{0};
  std::unique_ptr<Connection> c(new Connection(conn, limit));
  // Timestamps are read in ISO form; ask for it unless the server already uses it.
  const char* style = PQparameterStatus(conn, "DateStyle");
  if (style == nullptr || std::strncmp(style, "ISO", 3) != 0) {
    if (PQsendQuery(conn, "SET DateStyle TO ISO") == 0)
      return err::Fail(ConnError(conn, "could not send SET"));
    auto res = c->Finish(c->AnswerDeadline());
    if (!res) return err::Fail(res.error());
    if (!Succeeded(res->get())) return err::Fail(ResultError(res->get(), conn));
  }
  return c;
}

bool Connection::Broken() const { return server_gone_ || abandoned_ || PQstatus(conn_) != CONNECTION_OK; }

bool Connection::Alive() {
  // A closed socket stays readable; a goodbye message may come before the
  // end of stream, so read until nothing is pending (bounded).
  for (int i = 0; i < 8 && !Broken(); ++i) {
    int fd = PQsocket(conn_);
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready <= 0) break;  // nothing pending (or poll failed; let the statement tell)
    if (PQconsumeInput(conn_) == 0) return false;
    while (PGnotify* n = PQnotifies(conn_)) PQfreemem(n);
  }
  return !Broken();
}

Connection::Deadline Connection::AnswerDeadline() const {
  if (answer_limit_.count() == 0) return std::nullopt;
  return std::chrono::steady_clock::now() + answer_limit_;
}

bool Connection::WaitFor(short events, Deadline deadline) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timeout_ms = static_cast<int>(left.count());
    }
    pollfd p{PQsocket(conn_), events, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready > 0) return true;
    // On a poll error let libpq's next read or write tell what happened.
    if (ready < 0 && errno != EINTR) return true;
  }
}

err::Error Connection::Abandon() {
  // The session may still be mid-statement on the server, whose own time
  // limit ends it; this side never uses the connection again.
  abandoned_ = true;
  return err::Error(err::Code::kDeadlineExceeded, "pg: no answer from the server within " +
                                                      std::to_string(answer_limit_.count()) +
                                                      " ms; connection abandoned");
}

err::Result<ResultPtr> Connection::Finish(Deadline deadline) {
  for (;;) {
    const int flushed = PQflush(conn_);
    if (flushed == 0) break;
    if (flushed < 0) return err::Fail(ConnError(conn_, "could not send statement"));
    // The server may need its answers read before it takes more input.
    if (!WaitFor(POLLOUT | POLLIN, deadline)) return err::Fail(Abandon());
    if (PQconsumeInput(conn_) == 0) return err::Fail(ConnError(conn_, "could not send statement"));
  }
  // One command gives one result; read to the end so the connection is idle again.
  ResultPtr first;
  for (;;) {
    while (PQisBusy(conn_)) {
      if (!WaitFor(POLLIN, deadline)) return err::Fail(Abandon());
      if (PQconsumeInput(conn_) == 0) return err::Fail(ConnError(conn_, "connection lost"));
    }
    ResultPtr res(PQgetResult(conn_));
    if (!res) break;
    if (auto kept = KeepResult(first, std::move(res)); !kept) {
      server_gone_ = true;  // mid-protocol: dropped
      return err::Fail(kept.error());
    }
  }
  return first;
}

Connection::Outcome Connection::Run(std::string_view sql, const Param* params, size_t count) {
  const Deadline deadline = AnswerDeadline();
  std::string text(sql);
  std::vector<const char*> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = params[i].IsNull() ? nullptr : params[i].Text().c_str();
  const int n = static_cast<int>(count);

  const std::string* name = nullptr;
  if (auto it = prepared_.find(text); it != prepared_.end()) {
    name = &it->second;
  } else if (prepared_.size() < kMaxPrepared) {
    std::string fresh = "s" + std::to_string(prepared_.size() + 1);
    if (PQsendPrepare(conn_, fresh.c_str(), text.c_str(), n, nullptr) == 0)
      return {err::Fail(ConnError(conn_, "could not send statement")), true};
    auto res = Finish(deadline);
    // Preparing has no effect on data, so a dead connection here means the
    // statement itself never ran. One that went silent is not tried again:
    // the next would most likely wait as long.
    if (!res) return {err::Fail(res.error()), Broken() && !abandoned_};
    if (!Succeeded(res->get())) return {err::Fail(ResultError(res->get(), conn_)), Broken()};
    name = &prepared_.emplace(std::move(text), std::move(fresh)).first->second;
  }

  int sent = name ? PQsendQueryPrepared(conn_, name->c_str(), n, values.data(), nullptr, nullptr, 0)
                  : PQsendQueryParams(conn_, text.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0);
  if (sent == 0) return {err::Fail(ConnError(conn_, "could not send statement")), true};

  auto res = Finish(deadline);
  if (!res) return {err::Fail(res.error()), false};
  if (!Succeeded(res->get())) return {err::Fail(ResultError(res->get(), conn_)), false};
  return {Result(res->release()), false};
}

}  // namespace pg

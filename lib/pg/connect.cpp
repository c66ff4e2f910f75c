// Connecting: libpq's non-blocking connect, driven by the reactor.
#include <libpq-fe.h>

#include <cstring>
#include <string>
#include <vector>

#include "pg/async_connection.hpp"
#include "pg/libpq_errors.hpp"

namespace pg {

namespace asio = boost::asio;

namespace {

// The error libpq's own (blocking) connect reports when connect_timeout runs
// out, word for word, so the log reads as it would from any libpq client.
err::Error ConnectTimedOut(pg_conn* conn) {
  // PQhost and PQport may return null, and a std::string must not be built from a null pointer.
  const std::string host = PQhost(conn) ? PQhost(conn) : "";
  const std::string port = PQport(conn) ? PQport(conn) : "";
  // A host that starts with a slash is a socket directory: host /tmp with port 5432 reads as on
  // socket "/tmp/.s.PGSQL.5432". The empty check comes first because front() needs a character.
  const std::string server = !host.empty() && host.front() == '/'
                                 ? "on socket \"" + host + "/.s.PGSQL." + port + "\""
                                 : "at \"" + host + "\", port " + port;
  return err::Error(err::Code::kUnavailable,
                    "pg: connection to server " + server + " failed: timeout expired");
}

}  // namespace

asio::awaitable<err::Result<std::unique_ptr<AsyncConnection>>> AsyncConnection::Open(
    asio::io_context& context, const ConnSettings& settings, Options options) {
  std::vector<const char*> keys, values;
  for (size_t i = 0; i < settings.keys.size(); ++i) {
    keys.push_back(settings.keys[i].c_str());
    values.push_back(settings.values[i].c_str());
  }
  // libpq is given no count: it reads the pairs up to the first null key.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  pg_conn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
  if (conn == nullptr) co_return err::Fail(err::Code::kInternal, "pg: out of memory while connecting");
  // From here c holds conn, so the failure returns below do not call PQfinish themselves.
  std::unique_ptr<AsyncConnection> c(new AsyncConnection(context, conn, options));
  if (PQstatus(conn) == CONNECTION_BAD) co_return err::Fail(ConnError(conn, "connection failed"));

  // libpq applies connect_timeout only when it connects blocking.
  const std::chrono::milliseconds connect_limit = ConnectTimeout(settings);
  // Fixed once for the whole handshake, so the rounds share it: with a limit of 10 s, a first wait
  // of 4 s leaves 6 s for the rest. A limit of zero or less sets no deadline.
  const SocketWatch::Deadline deadline =
      connect_limit.count() > 0 ? SocketWatch::Deadline(std::chrono::steady_clock::now() + connect_limit)
                                : std::nullopt;
  // As libpq's documentation says: start as if PQconnectPoll had asked to write.
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK) {
    if (polling == PGRES_POLLING_FAILED) co_return err::Fail(ConnError(conn, "connection failed"));
    // Repeated each round because PQconnectPoll may move to another socket, for instance when it
    // tries the next address.
    if (auto registered = c->Register(); !registered) co_return err::Fail(registered.error());
    const bool reading = polling == PGRES_POLLING_READING;
    const SocketWatch::Wake wake = co_await c->socket_.Wait(reading, !reading, deadline);
    if (wake == SocketWatch::Wake::kTimedOut) co_return err::Fail(ConnectTimedOut(conn));
    if (wake == SocketWatch::Wake::kFailed)
      co_return err::Fail(ConnError(conn, "could not watch the connection"));
    polling = PQconnectPoll(conn);
  }
  if (PQstatus(conn) != CONNECTION_OK || PQsetnonblocking(conn, 1) != 0)
    co_return err::Fail(ConnError(conn, "connection failed"));
  // The last PQconnectPoll ran after the loop's own Register, so the socket is looked up once
  // more.
  if (auto registered = c->Register(); !registered) co_return err::Fail(registered.error());
  if (PQenterPipelineMode(conn) != 1) co_return err::Fail(ConnError(conn, "could not enter pipeline mode"));

  // Timestamps are read in ISO form; ask for it unless the server already uses it.
  const char* style = PQparameterStatus(conn, "DateStyle");
  // Only the first three characters count: "ISO, MDY" needs no SET, while "German, DMY" or an
  // unreported style does.
  if (style == nullptr || std::strncmp(style, "ISO", 3) != 0) {
    // The lambda bounds the life of capture: made before PQsendQueryParams runs, it is gone before
    // the co_await below. Pipeline mode rules out PQsendQuery, hence the Params form with no
    // parameters.
    auto queued = [&] {
      const SendBatch::Capture capture = c->Capturing();
      return c->Queue(
          PQsendQueryParams(conn, "SET DateStyle TO ISO", 0, nullptr, nullptr, nullptr, nullptr, 0), capture);
    }();
    if (!queued) co_return err::Fail(queued.error());
    auto res = (co_await c->Answer(**queued, nullptr)).result;
    if (!res) co_return err::Fail(res.error());
    if (!Succeeded(res->get())) co_return err::Fail(ResultError(res->get(), conn));
  }
  c->answered_ = std::chrono::steady_clock::now();
  co_return std::move(c);
}

// Asks libpq for the descriptor anew on each call, as it can change while connecting. A failed
// watch also marks the connection lost.
err::Result<void> AsyncConnection::Register() {
  const int fd = PQsocket(conn_);
  if (fd < 0) return err::Fail(ConnError(conn_, "connection has no socket"));
  auto watched = socket_.Watch(fd);
  if (!watched) Mark(Health::kLost);
  return watched;
}

}  // namespace pg

#pragma once
// One libpq connection, used by one thread at a time, with its own cache of
// prepared statements keyed by SQL text.
//
// Statements are sent without blocking and their answer awaited with a
// deadline: the session's statement_timeout plus a grace period. The server
// cancels a statement at its limit, so silence past the deadline means the
// network path or the server is gone; the connection is then abandoned
// (kDeadlineExceeded) rather than waited on for ever. No cancel request is
// sent: it would travel the same silent path and could block as well.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "error/error.hpp"
#include "pg/conninfo.hpp"
#include "pg/libpq_errors.hpp"
#include "pg/param.hpp"
#include "pg/result.hpp"

struct pg_conn;

namespace pg {

class Connection {
 public:
  // Connects now; the error is libpq's reason, never the connection string.
  static err::Result<std::unique_ptr<Connection>> Open(const ConnSettings& settings);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // For an idle connection: reads whatever the server sent meanwhile without
  // blocking, and says whether the connection is still usable. A server that
  // shut down or restarted has sent its goodbye and closed the socket.
  bool Alive();
  bool Broken() const;

  struct Outcome {
    err::Result<Result> result;
    // The statement certainly did not reach the server (it failed while
    // being prepared or sent), so running it elsewhere is safe.
    bool not_sent = false;
  };
  Outcome Run(std::string_view sql, const Param* params, size_t count);

  // Upper bound on cached statements: the SQL texts come from code, so this
  // is never reached in practice; past it statements run unnamed.
  static constexpr size_t kMaxPrepared = 256;

  // How long past the statement_timeout the answer may take (network and
  // scheduling) before the connection is abandoned.
  static constexpr std::chrono::milliseconds kAnswerGrace{1000};

 private:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  Connection(pg_conn* conn, std::chrono::milliseconds answer_limit);
  static void OnNotice(void* self, const struct pg_result* res);

  Deadline AnswerDeadline() const;
  // Sends what the last PQsend* call queued and collects the command's
  // results: the first failed one, else the first one; null when libpq
  // produced none. Fails when the connection is lost or the deadline passes.
  err::Result<ResultPtr> Finish(Deadline deadline);
  // Waits until the socket is ready for events; false when the deadline passed.
  bool WaitFor(short events, Deadline deadline);
  err::Error Abandon();

  pg_conn* conn_;
  const std::chrono::milliseconds answer_limit_;  // 0: wait as long as it takes
  bool server_gone_ = false;                      // the server announced it is ending the session
  bool abandoned_ = false;                        // an answer did not come in time
  std::unordered_map<std::string, std::string> prepared_;
};

}  // namespace pg

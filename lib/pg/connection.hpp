#pragma once
// One libpq connection, used by one thread at a time, with its own cache of
// prepared statements keyed by SQL text.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "error/error.hpp"
#include "pg/conninfo.hpp"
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

 private:
  explicit Connection(pg_conn* conn);
  static void OnNotice(void* self, const struct pg_result* res);

  pg_conn* conn_;
  bool server_gone_ = false;  // the server announced it is ending the session
  std::unordered_map<std::string, std::string> prepared_;
};

}  // namespace pg

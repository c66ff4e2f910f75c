#pragma once
// One libpq connection driven without blocking by the thread of one
// io_context, with its own cache of prepared statements keyed by SQL text
// (or, when told, none: every statement sent unnamed).
//
// The connection's socket is watched by the io_context's reactor: a coroutine
// that waits for the server suspends and holds no thread meanwhile. libpq
// owns the socket and closes it; Asio only watches it and is made to let go
// of it (release) before libpq closes it, so Asio never closes libpq's
// descriptor.
//
// Connecting is bounded by connect_timeout, and an answer by a deadline: the
// session's statement_timeout plus a grace period. The server cancels a
// statement at its limit, so silence past the deadline means the network
// path or the server is gone; the connection is then abandoned
// (kDeadlineExceeded) rather than waited on for ever. No cancel request is
// sent: it would travel the same silent path and could block as well. The
// answer deadlines of a pool's connections share one timer (AnswerWatch).
//
// A statement whose asker has gone (its cancel::Signal raised while it runs)
// is cancelled on the server: a cancel request goes out through the
// RunBlocking given (it blocks while it connects), and the statement's answer,
// now an error, is read and dropped, so the connection stays clean. The
// connection is used again only once the cancel request is through, so it can
// never cancel a later statement; one not through within kCancelLimit leaves
// the connection closed.
//
// Used by AsyncPool only; every call on the io_context's thread.
#include <utility>  // before Asio (Boost 1.74)

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cancel/signal.hpp"
#include "error/error.hpp"
#include "pg/answer_watch.hpp"
#include "pg/conninfo.hpp"
#include "pg/libpq_errors.hpp"
#include "pg/param.hpp"
#include "pg/result.hpp"

struct pg_conn;

namespace pg {

// Runs a blocking call on another thread.
using RunBlocking = std::function<void(std::function<void()>)>;

class AsyncConnection : private AnswerWatch::Target, private cancel::Signal::Watcher {
 public:
  // Connects without blocking the thread, within ConnectTimeout(settings)
  // for the whole attempt (libpq's blocking connect allows that much for
  // each address it tries). The error is libpq's reason, never the
  // connection string. libpq still resolves a host name before the first
  // wait, on this thread: a numeric address or a socket directory costs
  // nothing there, a name the resolver's time.
  // watch: the pool's, whose limit is statement_timeout plus kAnswerGrace;
  // null when the settings set no statement_timeout. It must outlive the
  // connection. named_statements false: nothing is prepared under a name.
  // run_blocking: where cancel requests are sent from (null: none is sent, and
  // a statement whose asker has gone runs to its end); it must outlive the
  // connection.
  struct Options {
    AnswerWatch* watch = nullptr;
    bool named_statements = true;
    const RunBlocking* run_blocking = nullptr;
  };
  static boost::asio::awaitable<err::Result<std::unique_ptr<AsyncConnection>>> Open(
      boost::asio::io_context& context, const ConnSettings& settings, Options options);
  ~AsyncConnection();
  AsyncConnection(const AsyncConnection&) = delete;
  AsyncConnection& operator=(const AsyncConnection&) = delete;

  // For an idle connection: reads whatever the server sent meanwhile without
  // blocking, and says whether the connection is still usable. A server that
  // shut down or restarted has sent its goodbye and closed the socket. One
  // that answered within kTrustedIdle is taken as usable without looking:
  // under load a connection is lent again within a millisecond or two, and
  // a server that went away since the last answer fails the next statement.
  bool Alive();
  static constexpr std::chrono::milliseconds kTrustedIdle{5};
  // Also true while a statement is under way: a connection whose statement
  // was given up half-way is never used again.
  bool Broken() const;

  struct Outcome {
    err::Result<Result> result;
    // The statement certainly did not reach the server (it failed while
    // being prepared or sent), so running it elsewhere is safe.
    bool not_sent = false;
  };
  // Runs one statement; the parameters must stay valid until it completes.
  // gone (may be null): raised, the statement is cancelled and the outcome
  // is ErrCancelled.
  boost::asio::awaitable<Outcome> Run(std::string_view sql, const Param* params, size_t count,
                                      cancel::Signal* gone);

  // Upper bound on cached statements: the SQL texts come from code, so this
  // is never reached in practice; past it statements run unnamed.
  static constexpr size_t kMaxPrepared = 256;

  // How long past the statement_timeout the answer may take (network and
  // scheduling) before the connection is abandoned.
  static constexpr std::chrono::milliseconds kAnswerGrace{1000};

  // How long a cancel request may take to get through.
  static constexpr std::chrono::milliseconds kCancelLimit{5000};

 private:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  enum class Wake { kReady, kTimedOut, kFailed };

  // The answer deadline of the statement under way, from its start to its end.
  class Timed {
   public:
    explicit Timed(AsyncConnection& c);
    ~Timed();
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

   private:
    AsyncConnection& c_;
  };

  AsyncConnection(boost::asio::io_context& context, pg_conn* conn, Options options);
  static void OnNotice(void* self, const struct pg_result* res);
  // The answer is overdue: ends the wait for it.
  void Overdue() override;
  // The statement's asker has gone: sends a cancel request for it.
  void Raised() override;
  // Waits until the cancel request sent, if any, is through (or closes the
  // connection after kCancelLimit).
  boost::asio::awaitable<void> SettleCancel();

  // Hands libpq's current socket to the reactor (again: while connecting,
  // libpq may close its socket and open another, even under the same number).
  err::Result<void> Register();
  // Waits until the socket is readable (or writable, when asked) or the
  // deadline, if any, passes.
  boost::asio::awaitable<Wake> WaitFor(bool readable, bool writable, Deadline deadline);
  // Sends what the last PQsend* call queued and collects the command's
  // results: the first failed one, else the first one; null when libpq
  // produced none. Fails when the connection is lost or the answer is
  // overdue (a Timed must be alive).
  boost::asio::awaitable<err::Result<ResultPtr>> Finish();
  // Run's statement, watching gone, up to its answer.
  boost::asio::awaitable<Outcome> Send(std::string_view sql, const Param* params, size_t count,
                                       cancel::Signal* gone);
  err::Error Abandon();

  pg_conn* conn_;
  boost::asio::posix::stream_descriptor socket_;  // watches libpq's socket, never closes it
  boost::asio::steady_timer connect_timer_;       // connect_timeout; answers are the watch's
  AnswerWatch* const watch_;                      // null: answers are waited for as long as they take
  const RunBlocking* const run_blocking_;         // null: no cancel requests
  std::shared_ptr<std::atomic<bool>>
      cancel_sent_;                            // set while a cancel request is on its way; true once through
  std::optional<AnswerWatch::Ticket> ticket_;  // while the watch times a statement
  bool overdue_ = false;                       // the watch called time on the statement under way
  bool server_gone_ = false;                   // the server announced it is ending the session
  bool abandoned_ = false;                     // an answer did not come in time
  bool lost_ = false;                          // the reactor could not watch the socket
  bool busy_ = false;                          // a command was sent and its results not all read
  std::chrono::steady_clock::time_point answered_;  // when the last command's results were all read
  const bool named_statements_;
  std::unordered_map<std::string, std::string> prepared_;
};

}  // namespace pg

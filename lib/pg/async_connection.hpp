#pragma once
// One libpq connection driven without blocking by the thread of one
// io_context, with its own cache of prepared statements keyed by SQL text
// (or, when told, none: every statement sent unnamed).
//
// The connection runs in libpq's pipeline mode: several statements may be
// under way on it at once, each sent with a sync of its own, so each is its
// own transaction and a failure ends only itself. The server answers them in
// the order they were sent. The statements queued in one turn of the event
// loop leave together, in one send once the turn is over (SendBatch), and a
// statement none of whose bytes left when the connection fails says so
// (Outcome::not_sent), so that it can run elsewhere. Whichever waiting statement reads the socket
// hands the others their answers, so a backend that is sent several
// statements reads them in one go and this side reads several answers in
// one go. A statement is prepared, the first time its text is run on the
// connection, in a round trip of its own (statements of the same text
// meanwhile go unnamed).
//
// The connection's socket is watched by the io_context's reactor
// (SocketWatch, through a duplicate of libpq's descriptor): a coroutine that
// waits for the server suspends and holds no thread meanwhile.
//
// Connecting is bounded by connect_timeout, and each answer by a deadline:
// the session's statement_timeout plus a grace period, counted from the
// previous answer while statements are under way. The server cancels a
// statement at its limit, so silence past the deadline means the network
// path or the server is gone; the connection is then abandoned
// (kDeadlineExceeded) rather than waited on for ever. No cancel request is
// sent: it would travel the same silent path and could block as well. The
// answer deadlines of a pool's connections share one timer (AnswerWatch).
//
// A statement whose asker has gone (its cancel::Signal raised) is cancelled
// on the server once it is the oldest under way, the one the server runs: a
// cancel request goes out through the RunBlocking given (it blocks while it
// connects), and the statement's answer, now an error, is read and dropped,
// so the connection stays clean. Until then its answer is only dropped.
// While a cancel request is on its way (CancelRequest) the connection sends
// no further statement, so it can never cancel a later one; one not through within
// kCancelLimit leaves the connection closed. A statement already sent behind
// the cancelled one may still be hit by the request (the server may have
// finished the cancelled one just before): it fails having had no effect,
// and says so (Outcome::stray_cancel), so that it can be run again.
//
// Its parts live in files of their own: connecting (connect.cpp), the
// pipeline of statements and their answers (pipeline.cpp, whose invariants
// it states at its top), running one statement (async_connection.cpp).
//
// Used by AsyncPool only; every call on the io_context's thread.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include "cancel/signal.hpp"
#include "error/error.hpp"
#include "pg/answer_watch.hpp"
#include "pg/cancel_request.hpp"
#include "pg/conninfo.hpp"
#include "pg/libpq_errors.hpp"
#include "pg/param.hpp"
#include "pg/pipeline_window.hpp"
#include "pg/result.hpp"
#include "pg/run_blocking.hpp"
#include "pg/send_batch.hpp"
#include "pg/socket_watch.hpp"
#include "pg/statement_cache.hpp"
#include "pg/wakeup.hpp"

struct pg_conn;

namespace pg {

class AsyncConnection : private AnswerWatch::Target {
 public:
  // Connects without blocking the thread, within ConnectTimeout(settings)
  // for the whole attempt (libpq's blocking connect allows that much for
  // each address it tries). The error is libpq's reason, never the
  // connection string. libpq still resolves a host name before the first
  // wait, on this thread: a numeric address or a socket directory costs
  // nothing there, a name the resolver's time.
  // watch: the pool's, whose limit is statement_timeout plus kAnswerGrace;
  // null when the settings set no statement_timeout. named_statements
  // false: nothing is prepared under a name.
  // run_blocking: where cancel requests are sent from (null: none is sent, and
  // a statement whose asker has gone runs to its end); it must outlive the
  // connection.
  struct Options {
    AnswerWatch* watch = nullptr;  // made with std::make_shared: the connection keeps a share
    bool named_statements = true;
    const RunBlocking* run_blocking = nullptr;
    std::chrono::milliseconds pipeline_window = kPipelineWindow;  // TakesMore's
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
  // Never used again once not sound (a statement given up half-way, its
  // coroutine destroyed, breaks it too).
  bool Broken() const;

  // Statements sent and not yet answered.
  size_t UnderWay() const { return commands_.size(); }
  // Whether another statement may be sent beside those under way: the
  // connection is sound, no cancel request is on its way, and, when
  // statements are under way, the oldest of them was sent within the
  // pipeline window (Options::pipeline_window) and the server answered
  // within it. A statement is then not queued behind one that waits on a
  // lock, say: once the oldest has waited that long, the connection takes
  // nothing more until it is answered.
  bool TakesMore() const;

  struct Outcome {
    err::Result<Result> result;
    // The statement certainly did not reach the server (it failed while
    // being prepared or sent), so running it elsewhere is safe.
    bool not_sent = false;
    // The connection was lost before the answer came: the statement may or
    // may not have run.
    bool lost = false;
    // Ended by a cancel request meant for the statement before it: it had
    // no effect (it was its own transaction), and may run again.
    bool stray_cancel = false;
    // The server did not know the statement's name, or knew it as another
    // statement: something between (a pooler in transaction mode) hands
    // its statements to other server sessions.
    bool names_refused = false;
  };
  // Runs one statement, after those under way; the parameters must stay
  // valid until it completes. gone (may be null): raised, the statement is
  // cancelled (or its answer dropped) and the outcome is ErrCancelled.
  boost::asio::awaitable<Outcome> Run(std::string_view sql, const Param* params, size_t count,
                                      cancel::Signal* gone);

  // How long past the statement_timeout the answer may take (network and
  // scheduling) before the connection is abandoned.
  static constexpr std::chrono::milliseconds kAnswerGrace{1000};

  // How long a cancel request may take to get through.
  static constexpr std::chrono::milliseconds kCancelLimit{5000};

 private:
  // Sound, or why not; only ever gets worse (Mark), in this order.
  enum class Health {
    kSound,
    kServerGone,  // the server announced it is ending the session, or spoke out of turn
    kLost,        // the socket could not be watched or written, or libpq gave up on it
    kOverdue,     // the watch called time on the oldest answer
    kAbandoned,   // this side gave up on it (an answer given up, a cancel not through)
  };
  void Mark(Health health) {
    if (health > health_) health_ = health;
  }
  // The server or the path to it is gone (not given up on by this side).
  bool Lost() const { return Broken() && health_ < Health::kOverdue; }

  struct Waiting;

  // A command queued and not yet answered (a statement, or its
  // preparation), in the order queued.
  struct Command {
    Waiting* waiting = nullptr;  // whose answer it is; null once that coroutine is gone
    ResultPtr kept;              // the first failed result, else the first
    std::chrono::steady_clock::time_point sent;
    std::uint64_t starts_at = 0;  // its first byte among those the batch took
    bool exposed = false;         // a cancel request for an older command went out meanwhile
  };

  // A command's answer, whether a cancel request meant for another may have
  // ended it, and whether it failed before any byte of it left.
  struct Answered {
    err::Result<ResultPtr> result;
    bool exposed = false;
    bool unsent = false;
  };

  // A coroutine's wait for its command's answer.
  struct Waiting : cancel::Signal::Watcher {
    Waiting(AsyncConnection& c, Command& command, cancel::Signal* gone);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    // The asker has gone.
    void Raised() override;

    AsyncConnection& c;
    Command* command;      // null once answered
    cancel::Signal* gone;  // may be null
    std::optional<err::Result<ResultPtr>> answer;
    bool exposed = false;  // the command's, once answered
    bool unsent = false;   // likewise
    Wakeup wakeup;
  };

  AsyncConnection(boost::asio::io_context& context, pg_conn* conn, Options options);
  static void OnNotice(void* self, const struct pg_result* res);
  // The answer is overdue: ends the wait for it.
  void Overdue() override;
  // Sends a cancel request for the command, when it is the oldest under way.
  void Cancel(const Command& command);
  // Until the cancel request sent, if any, is through (or abandons the
  // connection after kCancelLimit).
  boost::asio::awaitable<void> SettleCancel();

  // Watches libpq's current socket (again: while connecting, libpq may close
  // its socket and open another, even under the same number).
  err::Result<void> Register();

  // Where libpq's output goes meanwhile: into the batch (held around each
  // PQsend* call and its Queue, never across a suspension).
  SendBatch::Capture Capturing();
  // Ends what the last PQsend* call (which returned sent) gave libpq with a
  // sync; the command is then under way, and leaves with the batch once this
  // turn of the loop is over. A call that libpq refused leaves the
  // connection unusable (nothing of it ran).
  err::Result<Command*> Queue(int sent, const SendBatch::Capture& capture);
  // Sends the batch once the current turn of the loop is over.
  void FlushLater();
  // Sends what the batch holds, the rest once the socket is writable.
  void Flush();
  // The connection cannot be written: every command under way fails now,
  // the one reading the socket included, rather than at its deadline.
  err::Error Lose(err::Error e);
  // The command's answer: the first failed result, else the first one; null
  // when libpq produced none. Fails when the connection is lost or the
  // answer is overdue. While no other statement reads the connection, this
  // one does, handing out the answers of those before it.
  boost::asio::awaitable<Answered> Answer(Command& command, cancel::Signal* gone);
  // Reads and hands out answers until the waiting one has its own.
  boost::asio::awaitable<void> Read(Waiting& w);
  // Takes one of libpq's results for the oldest command.
  void Take(ResultPtr res);
  // The oldest command is answered (or failed).
  void Finish(err::Result<ResultPtr> answer);
  // Every command under way fails with the error.
  void FailAll(const err::Error& e);
  // The answer deadline of the oldest command under way, while there is one.
  void Time();
  err::Error Abandon();

  // Runs the statement as prepared under its name, preparing it first when
  // this is the first time its text is run here; unnamed when told, when the
  // cache is full, or while another statement prepares the same text.
  boost::asio::awaitable<Outcome> Send(std::string_view sql, const Param* params, size_t count,
                                       cancel::Signal* gone);
  // The outcome of a statement's answer.
  Outcome Conclude(Answered answered, bool named);

  pg_conn* conn_;
  boost::asio::io_context& context_;
  SocketWatch socket_;
  const std::shared_ptr<AnswerWatch> watch_;  // null: answers are waited for as long as they take
  const RunBlocking* const run_blocking_;     // null: no cancel requests
  CancelRequest cancel_;
  std::optional<AnswerWatch::Ticket> ticket_;  // while the watch times the oldest command
  std::deque<Command> commands_;               // under way, oldest first (references stay valid)
  Waiting* reader_ = nullptr;                  // the statement reading the socket for all of them
  Health health_ = Health::kSound;
  std::chrono::steady_clock::time_point answered_;  // the last answer (or the connection's set-up)
  const std::chrono::milliseconds pipeline_window_;
  StatementCache statements_;
  SendBatch out_;                   // libpq's output, sent when the turn is over
  bool flush_due_ = false;          // a Flush is posted
  bool awaiting_writable_ = false;  // the socket took part of the batch; the rest waits for it
  // Held by the handlers that flush the batch: nobody once the connection has gone.
  const std::shared_ptr<AsyncConnection*> self_ = std::make_shared<AsyncConnection*>(this);
};

}  // namespace pg

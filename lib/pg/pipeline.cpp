// The pipeline of a connection's statements: commands sent, each with a
// sync of its own, and their answers handed out in order.
//
// What holds between any two steps (asserted where it matters):
//   - commands_ are in the order queued, which is the order their bytes
//     leave in and the server answers them in: every result libpq gives
//     belongs to the oldest (Take).
//   - libpq holds no output: every call that gives it some runs under a
//     capture (Capturing), which takes it all into the batch (out_). The
//     batch is flushed once the turn of the loop that filled it is over, and
//     while the socket takes only part of it, the rest goes as soon as it is
//     writable, whatever the reader waits for.
//   - At most one coroutine reads the socket (reader_), and it is one whose
//     command is still under way; the others wait on their Wakeup, and the
//     oldest of them takes over when the reader has its own answer.
//   - A command's waiting, while set, is a Waiting whose command is that
//     command; a Waiting whose command is null has its answer.
//   - Nothing is sent while a cancel request is pending (cancel_): the
//     request can only reach commands already under way, and those sent
//     behind the one it is for are marked exposed.
//   - Health only gets worse; once not sound, every command under way fails
//     and the connection is never lent again.
#include <libpq-fe.h>

#include <boost/asio/post.hpp>
#include <cassert>
#include <string>

#include "pg/async_connection.hpp"
#include "pg/libpq_errors.hpp"

namespace pg {

namespace asio = boost::asio;

AsyncConnection::Waiting::Waiting(AsyncConnection& c, Command& command, cancel::Signal* gone)
    : c(c), command(&command), gone(gone), wakeup(c.context_) {
  assert(command.waiting == nullptr);
  command.waiting = this;
}

AsyncConnection::Waiting::~Waiting() {
  if (command) {
    // Its coroutine was destroyed half-way: the answer has no taker, and
    // the connection is never lent again.
    command->waiting = nullptr;
    c.Mark(Health::kAbandoned);
  }
  if (c.reader_ == this) c.reader_ = nullptr;
}

void AsyncConnection::Waiting::Raised() {
  if (command) c.Cancel(*command);
}

void AsyncConnection::Overdue() {
  ticket_.reset();  // spent
  Mark(Health::kOverdue);
  socket_.Cancel();
}

err::Error AsyncConnection::Abandon() {
  // The session may still be mid-statement on the server, whose own time
  // limit ends it; this side never uses the connection again.
  Mark(Health::kAbandoned);
  return err::Error(err::Code::kDeadlineExceeded, "pg: no answer from the server within " +
                                                      std::to_string(watch_->limit().count()) +
                                                      " ms; connection abandoned");
}

void AsyncConnection::Cancel(const Command& command) {
  // The server runs the oldest; a request for a later one would reach it.
  if (commands_.empty() || &commands_.front() != &command) return;
  if (run_blocking_ == nullptr || cancel_.Pending() || Broken()) return;
  if (!cancel_.Send(conn_, *run_blocking_)) return;
  // The server may be done with this one and on to the next by the time
  // the request lands.
  for (Command& later : commands_) later.exposed = &later != &command;
}

asio::awaitable<void> AsyncConnection::SettleCancel() {
  // Not through in time, it may still land, on whatever the session runs then.
  const bool through = co_await cancel_.Settle(context_, kCancelLimit);
  if (!through) Mark(Health::kAbandoned);
}

SendBatch::Capture AsyncConnection::Capturing() { return out_.Capturing(PQsocket(conn_)); }

err::Result<AsyncConnection::Command*> AsyncConnection::Queue(int sent, const SendBatch::Capture& capture) {
  assert(!cancel_.Pending());
  // Without its sync the command cannot have taken effect.
  if (sent == 0 || PQpipelineSync(conn_) == 0)
    return err::Fail(Lose(ConnError(conn_, "could not send statement")));
  Command& command = commands_.emplace_back();
  command.sent = std::chrono::steady_clock::now();
  command.starts_at = capture.from();
  if (commands_.size() == 1) Time();
  FlushLater();
  return &command;
}

void AsyncConnection::FlushLater() {
  if (flush_due_ || awaiting_writable_) return;
  flush_due_ = true;
  // Behind what this turn of the loop already runs: the statements those
  // coroutines queue leave in the same send.
  asio::post(context_, [self = self_] {
    if (AsyncConnection* c = *self) c->Flush();
  });
}

void AsyncConnection::Flush() {
  flush_due_ = false;
  if (Broken()) {
    // Failed, or failing: what it holds never goes.
    out_.Drop();
    return;
  }
  auto all = out_.Flush(socket_.fd());
  if (!all) {
    (void)Lose(all.error());  // every command under way has it
    return;
  }
  if (*all) return;
  awaiting_writable_ = true;
  socket_.WhenWritable([self = self_](bool writable) {
    AsyncConnection* c = *self;
    if (c == nullptr) return;
    c->awaiting_writable_ = false;
    // Not writable: the wait was cancelled, as the connection failed.
    if (writable) c->Flush();
  });
}

err::Error AsyncConnection::Lose(err::Error e) {
  FailAll(e);
  // The reader waits on the socket, not on a wake-up.
  socket_.Cancel();
  return e;
}

void AsyncConnection::Time() {
  if (!watch_) return;
  if (ticket_) watch_->Stop(*ticket_);
  ticket_.reset();
  if (!commands_.empty()) ticket_ = watch_->Start(*this);
}

void AsyncConnection::Finish(err::Result<ResultPtr> answer) {
  assert(!commands_.empty());
  Command& oldest = commands_.front();
  if (Waiting* w = oldest.waiting) {
    assert(w->command == &oldest);
    w->answer = std::move(answer);
    w->exposed = oldest.exposed;
    w->unsent = out_.Written() <= oldest.starts_at;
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
  Mark(Health::kLost);  // never used again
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
        Mark(Health::kServerGone);  // mid-protocol: dropped
        FailAll(kept.error());
      }
  }
}

asio::awaitable<void> AsyncConnection::Read(Waiting& w) {
  assert(reader_ == &w);
  int empty = 0;  // results in a row that ended a command without any result of it
  while (!w.answer) {
    if (health_ == Health::kOverdue) {
      FailAll(Abandon());
      break;
    }
    if (health_ == Health::kAbandoned) {
      FailAll(err::Error(err::Code::kUnavailable, "pg: connection abandoned"));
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
    // The batch is written on its own (Flush): the server, which may need
    // its answers read before it takes more input, is always read.
    const SocketWatch::Wake wake = co_await socket_.Wait(true, false, std::nullopt);
    if (health_ == Health::kOverdue) continue;
    if (wake == SocketWatch::Wake::kFailed || PQconsumeInput(conn_) == 0) {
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
  co_return Answered{std::move(*w.answer), w.exposed, w.unsent};
}

}  // namespace pg

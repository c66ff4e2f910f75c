#pragma once
// The reactor's watch on a connection's socket. It watches a duplicate of
// the descriptor it is given: libpq may close its socket whenever one of its
// calls fails, and the duplicate keeps the registration, and the wake-up
// when the server goes, intact; closing it never touches a number that libpq
// gave back and another socket took.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <optional>

#include "error/error.hpp"

namespace pg {

class SocketWatch {
 public:
  enum class Wake { kReady, kTimedOut, kFailed };
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  explicit SocketWatch(boost::asio::io_context& context) : socket_(context), timer_(context) {}

  // Watches a duplicate of fd from now on, the previous one closed.
  err::Result<void> Watch(int fd);
  // Until the socket is readable (or writable, when asked) or the deadline,
  // if any, passes; kFailed when the wait was cancelled or failed.
  boost::asio::awaitable<Wake> Wait(bool readable, bool writable, Deadline deadline);
  // Calls done(true) once the socket is writable, done(false) when the wait
  // was cancelled or failed; done may outlive the caller (it runs from the
  // io_context, also after the watch has gone).
  void WhenWritable(std::function<void(bool writable)> done);
  // The waits under way end with kFailed (or done(false)).
  void Cancel();
  // The duplicate watched (-1 before Watch).
  int fd() { return socket_.native_handle(); }

 private:
  boost::asio::posix::stream_descriptor socket_;  // the duplicate, closed with the watch
  boost::asio::steady_timer timer_;               // a wait's deadline
};

}  // namespace pg

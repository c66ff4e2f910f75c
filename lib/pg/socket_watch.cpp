/*
 * Waits on a duplicate of a connection's descriptor, with a timer beside it for deadlines. Watch
 * has to succeed before a wait can; Wait then suspends a coroutine on the socket alone or hands
 * several waits to FirstOf, while WhenWritable reports through a callback. Cancel covers both the
 * socket and the timer, so one call ends whatever is under way.
 */
#include "pg/socket_watch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "pg/first_of.hpp"

namespace pg {

namespace asio = boost::asio;

err::Result<void> SocketWatch::Watch(int fd) {
  // The old duplicate goes first, which also covers a new socket under the
  // old number: the reactor registers it afresh.
  boost::system::error_code ec;
  socket_.close(ec);
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0)
    return err::Fail(err::Code::kUnavailable,
                     std::string("pg: could not watch the connection's socket: ") + std::strerror(errno));
  socket_.assign(own, ec);
  // socket_ did not take the descriptor, so it must be closed here or it would leak.
  if (ec) {
    ::close(own);
    return err::Fail(err::Code::kUnavailable, "pg: could not watch the connection's socket: " + ec.message());
  }
  return err::Ok();
}

void SocketWatch::Cancel() {
  boost::system::error_code ignored;
  // Ends every wait on the socket, one begun by WhenWritable included, whose done then gets false.
  socket_.cancel(ignored);
  timer_.cancel();
}

void SocketWatch::WhenWritable(std::function<void(bool writable)> done) {
  // The handler holds done but not this, so it can still run after the watch has gone.
  socket_.async_wait(asio::posix::stream_descriptor::wait_write,
                     [done = std::move(done)](const boost::system::error_code& ec) { done(!ec); });
}

asio::awaitable<SocketWatch::Wake> SocketWatch::Wait(bool readable, bool writable, Deadline deadline) {
  if (readable && !writable && !deadline) {
    // The common case, a statement waiting for its answer: one plain wait.
    boost::system::error_code ec;
    co_await socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                                asio::redirect_error(asio::use_awaitable, ec));
    co_return ec ? Wake::kFailed : Wake::kReady;
  }
  if (deadline) {
    // A deadline already past ends the call before any wait starts, even if the socket is ready.
    if (std::chrono::steady_clock::now() >= *deadline) co_return Wake::kTimedOut;
    timer_.expires_at(*deadline);
  }
  std::vector<WaitStart<Wake>> waits;
  const auto on_socket = [this](asio::posix::stream_descriptor::wait_type type) {
    // The type is captured by value because this starter runs after on_socket has returned.
    return [this, type](std::function<void(Wake)> done) {
      socket_.async_wait(
          type, [done](const boost::system::error_code& ec) { done(ec ? Wake::kFailed : Wake::kReady); });
    };
  };
  if (readable) waits.push_back(on_socket(asio::posix::stream_descriptor::wait_read));
  if (writable) waits.push_back(on_socket(asio::posix::stream_descriptor::wait_write));
  if (deadline) {
    waits.push_back([this](std::function<void(Wake)> done) {
      timer_.async_wait(
          [done](const boost::system::error_code& ec) { done(ec ? Wake::kFailed : Wake::kTimedOut); });
    });
  }
  co_return co_await FirstOf<Wake>(std::move(waits), [this] { Cancel(); });
}

}  // namespace pg

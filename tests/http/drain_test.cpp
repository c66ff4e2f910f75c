// The drain after a refused request must end, and must leave nothing behind
// that refers to the connection, however its two endings (the client's end
// of stream, the deadline) race.
#include <utility>  // before Asio (Boost 1.74)

#include "http/drain.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Loopback {
  tcp::socket server;
  tcp::socket client;
};

Loopback Connect(asio::io_context& ioc) {
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(ioc);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  return {std::move(server), std::move(client)};
}

// Owns the socket as a connection's coroutine does: socket and frame are
// gone as soon as the drain returns.
asio::awaitable<void> DrainAndDrop(tcp::socket sock, std::chrono::steady_clock::duration deadline,
                                   bool& finished) {
  co_await http::DrainBeforeClose(sock, deadline);
  finished = true;
}

// A stalled I/O thread sees the client's end of stream and the expired
// deadline in one pass of the event loop; the read's completion runs first
// and the connection ends while the deadline's completion is still queued.
TEST(DrainBeforeClose, EndOfStreamAndDeadlineReadyTogether) {
  asio::io_context ioc(1);
  auto [server, client] = Connect(ioc);
  bool finished = false;
  asio::co_spawn(ioc, DrainAndDrop(std::move(server), std::chrono::seconds(0), finished), asio::detached);
  // co_spawn starts the coroutine at once and it resumes first thing in run(),
  // beginning its read; this handler runs next, before the event loop polls
  // again, so the next poll finds the end of stream and the expired deadline.
  asio::post(ioc, [&] { client.shutdown(tcp::socket::shutdown_send); });
  ioc.run();
  EXPECT_TRUE(finished);
}

TEST(DrainBeforeClose, EndsAtTheClientsEndOfStream) {
  asio::io_context ioc(1);
  auto [server, client] = Connect(ioc);
  const std::string unread(100000, 'x');
  asio::write(client, asio::buffer(unread));
  client.shutdown(tcp::socket::shutdown_send);
  bool finished = false;
  asio::co_spawn(ioc, DrainAndDrop(std::move(server), std::chrono::hours(1), finished), asio::detached);
  ioc.run();
  EXPECT_TRUE(finished);
}

TEST(DrainBeforeClose, EndsAtTheDeadlineWhileTheClientStaysSilent) {
  asio::io_context ioc(1);
  auto [server, client] = Connect(ioc);
  bool finished = false;
  asio::co_spawn(ioc, DrainAndDrop(std::move(server), std::chrono::seconds(0), finished), asio::detached);
  ioc.run();
  EXPECT_TRUE(finished);
}

}  // namespace

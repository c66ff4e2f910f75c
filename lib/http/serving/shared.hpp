#pragma once
// What the pieces of the server share: the state of one Serve call, the
// I/O threads and the connections each of them serves.
#include <utility>  // before Asio (Boost 1.74)

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "cancel/signal.hpp"
#include "http/server.hpp"
#include "http/serving/client_limit.hpp"

namespace http::serving {

using tcp = boost::asio::ip::tcp;

// What every connection of one Serve call shares.
struct Shared {
  std::vector<Listener> listeners;
  ServerOptions options;
  ServerStats own_stats;
  ServerStats& stats;
  std::atomic<bool> stopping{false};
  // Called on the thread that closed the last connection once stopping.
  std::function<void()> on_last_close;
  // Connections open on the public listeners and on the reserved ones.
  std::atomic<size_t> public_connections{0};
  std::atomic<size_t> reserved_connections{0};
  // Public connections open per client that has a limit (client_limit.hpp).
  ClientConnections per_client;
  // Asks every I/O thread to close its largest unfinished heads while
  // buffered_bytes is over its bound; one request at a time.
  std::function<void()> shed_heads;
  std::atomic<bool> shedding{false};
  Shared(std::vector<Listener> l, ServerOptions o)
      : listeners(std::move(l)), options(std::move(o)), stats(options.stats ? *options.stats : own_stats) {}
};

// The first read of each request lands in the connection's own array: a
// connection waiting for its next request holds no buffer, and most heads
// fit in one such read.
inline constexpr size_t kFirstReadBytes = 512;

struct Connection {
  tcp::socket sock;
  std::string remote;
  // A request's bytes not yet parsed; empty, and holding no memory, between requests.
  boost::beast::flat_buffer buffer;
  std::array<char, kFirstReadBytes> first_read;
  // The client it counts against in Shared::per_client ("": none).
  std::string client;
  // Waiting for a request that has not begun to arrive: a stop may close
  // the connection then (one that never sent a request a little later).
  bool idle = false;
  bool served_one = false;
  // Request bytes held (counted in ServerStats::buffered_request_bytes), whether they are
  // an unfinished head, and whether the connection was closed to free them.
  size_t held = 0;
  bool in_head = false;
  bool shed = false;
  // While a handler runs: its work's signal, raised when the client leaves
  // (client_leaving.hpp). Handlers begun, and the one last looked at.
  cancel::Signal* running = nullptr;
  std::uint64_t runs = 0;
  std::uint64_t looked_at_run = 0;
};

// An I/O thread's own context and the connections it serves, which only
// that thread touches.
struct IoThread {
  boost::asio::io_context context{1};
  std::unordered_set<Connection*> connections;
  boost::asio::steady_timer leaving_look{context};  // client_leaving.hpp
  // Requests begun on this thread; written by it alone (memory_return.hpp).
  std::atomic<std::uint64_t> requests_begun{0};
  // Its own copies of ServerOptions::watches' descriptors (watches.hpp).
  std::vector<std::unique_ptr<boost::asio::posix::stream_descriptor>> watched;
};

}  // namespace http::serving

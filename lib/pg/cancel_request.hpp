#pragma once
// A request to the server to cancel what a connection's session is running,
// sent from another thread (it connects, and so blocks). The server cancels
// whatever the session runs when the request lands, so the connection sends
// nothing new while one is pending: it can reach only statements already
// sent.
#include <utility>  // before Asio (Boost 1.74)

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>

#include "pg/run_blocking.hpp"

struct pg_conn;

namespace pg {

class CancelRequest {
 public:
  // Sent and not yet settled.
  bool Pending() const { return through_ != nullptr; }
  // Sends a request for the connection's session; false when none could be
  // made (nothing was sent).
  bool Send(pg_conn* conn, const RunBlocking& run_blocking);
  // Until the request is through, at most limit: false when it was not (it
  // may still land, on whatever the session runs then). Several may wait.
  boost::asio::awaitable<bool> Settle(boost::asio::io_context& context, std::chrono::milliseconds limit);

 private:
  // Set by the sending thread once the request is through: only a flag, so
  // that nothing from that thread reaches an io_context that may be gone.
  std::shared_ptr<std::atomic<bool>> through_;
};

}  // namespace pg

#include "pg/cancel_request.hpp"

#include <libpq-fe.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pg {

namespace asio = boost::asio;

bool CancelRequest::Send(pg_conn* conn, const RunBlocking& run_blocking) {
  // A PGcancel holds what the request needs, independent of the connection.
  std::shared_ptr<PGcancel> request(PQgetCancel(conn), PQfreeCancel);
  if (!request) return false;
  through_ = std::make_shared<std::atomic<bool>>(false);
  run_blocking([request, through = through_] {
    char error[256];
    // Whether or not the server took it: what matters is that it will not come later.
    (void)PQcancel(request.get(), error, sizeof error);
    through->store(true, std::memory_order_release);
  });
  return true;
}

asio::awaitable<bool> CancelRequest::Settle(asio::io_context& context, std::chrono::milliseconds limit) {
  const std::shared_ptr<std::atomic<bool>> through = through_;
  if (!through) co_return true;
  // Looked at every few milliseconds.
  constexpr auto kLook = std::chrono::milliseconds(2);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer look(context);
  while (!through->load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    look.expires_after(kLook);
    boost::system::error_code ignored;
    co_await look.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  if (through_ == through) through_.reset();
  co_return true;
}

}  // namespace pg

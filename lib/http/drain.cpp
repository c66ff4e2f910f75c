#include <utility>  // before Asio (Boost 1.74)

#include "http/drain.hpp"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core/error.hpp>
#include <memory>

namespace http {

namespace asio = boost::asio;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

asio::awaitable<void> DrainBeforeClose(tcp::socket& sock, std::chrono::steady_clock::duration limit) {
  constexpr size_t kMaxDrainBytes = 16 << 20;
  // The deadline's handler may run after this frame and the socket are gone:
  // when the end of stream and the deadline become ready in one pass of the
  // event loop, the read resumes this coroutine first and cancel() can no
  // longer recall the queued handler. So the handler reaches the socket
  // only through a cell it shares, which is emptied before returning. (A
  // connection's handlers all run on its io_context's one thread.)
  auto draining = std::make_shared<tcp::socket*>(&sock);
  asio::steady_timer deadline(sock.get_executor(), limit);
  deadline.async_wait([draining](const boost::beast::error_code& ec) {
    boost::beast::error_code ignored;
    if (!ec && *draining) (*draining)->cancel(ignored);
  });
  std::array<char, 16384> sink;
  size_t drained = 0;
  while (drained < kMaxDrainBytes) {
    boost::beast::error_code ec;
    drained += co_await sock.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
    if (ec) break;
  }
  *draining = nullptr;
  deadline.cancel();
}

}  // namespace http

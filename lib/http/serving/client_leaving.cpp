#include "http/serving/client_leaving.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace http::serving {

WatchForLeaving::WatchForLeaving(boost::asio::ip::tcp::socket& sock, cancel::Signal& gone)
    : state_(std::make_shared<State>(State{&sock, &gone})) {
  sock.async_wait(boost::asio::ip::tcp::socket::wait_read,
                  [state = state_](const boost::system::error_code& ec) {
                    // Ended meanwhile: the wake-up may come after the watch, even the socket, is gone.
                    if (ec || state->sock == nullptr) return;
                    char byte;
                    const ssize_t n = ::recv(state->sock->native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                      state->gone->Raise();
                  });
}

WatchForLeaving::~WatchForLeaving() {
  boost::system::error_code ignored;
  state_->sock->cancel(ignored);  // only the watch waits on the socket now
  state_->sock = nullptr;
}

}  // namespace http::serving

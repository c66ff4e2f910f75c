#pragma once
// While a handler runs nothing reads its connection, so a client that closes
// it is noticed only by watching: its end of stream (or a reset) makes the
// socket readable. Noticed, the handler's work is told through its signal, so
// its statements stop. Bytes that arrive instead are the client's next
// request, sent ahead: the client is still there, and the watch ends.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "cancel/signal.hpp"

namespace http::serving {

class WatchForLeaving {
 public:
  WatchForLeaving(boost::asio::ip::tcp::socket& sock, cancel::Signal& gone);
  // Ends the watch; its wait never touches the socket after this.
  ~WatchForLeaving();
  WatchForLeaving(const WatchForLeaving&) = delete;
  WatchForLeaving& operator=(const WatchForLeaving&) = delete;

 private:
  struct State {
    boost::asio::ip::tcp::socket* sock;  // null once the watch has ended
    cancel::Signal* gone;
  };
  std::shared_ptr<State> state_;
};

}  // namespace http::serving

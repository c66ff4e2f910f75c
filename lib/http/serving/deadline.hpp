#pragma once
// A connection's time limit: when it passes, the socket's reads and writes in
// flight end (operation_aborted) and the deadline reads as expired, so the
// one who awaited them knows why.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

namespace http::serving {

class Deadline {
 public:
  explicit Deadline(boost::asio::ip::tcp::socket& sock);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // From now; replaces any limit set before.
  void Arm(std::chrono::steady_clock::duration limit);
  void Disarm();
  bool expired() const { return state_->expired; }

 private:
  // The timer's handler may run after the connection is gone, or after the
  // limit was replaced (the timer and a read can become ready in one pass of
  // the event loop), so it reaches the socket only through this state, which
  // it shares, and acts only for the limit it was set for.
  struct State {
    boost::asio::ip::tcp::socket* sock = nullptr;
    std::uint64_t limit = 0;  // which limit is set
    bool expired = false;
  };
  std::shared_ptr<State> state_;
  boost::asio::steady_timer timer_;
};

}  // namespace http::serving

/*
 * Each Arm or Disarm advances a shared counter, which turns every earlier wait stale, including
 * one whose handler is already queued.
 */
#include "http/serving/deadline.hpp"

namespace http::serving {

using boost::system::error_code;

Deadline::Deadline(boost::asio::ip::tcp::socket& sock)
    : state_(std::make_shared<State>(State{.sock = &sock})), timer_(sock.get_executor()) {}

Deadline::~Deadline() { state_->sock = nullptr; }

void Deadline::Arm(std::chrono::steady_clock::duration limit) {
  const std::uint64_t mine = ++state_->limit;
  state_->expired = false;
  timer_.expires_after(limit);
  timer_.async_wait([state = state_, mine](const error_code& ec) {
    if (ec || !state->sock || state->limit != mine) return;
    state->expired = true;
    error_code ignored;
    state->sock->cancel(ignored);
  });
}

// Clears the expired mark too, so a caller that needs to know why its read ended must ask before
// disarming.
void Deadline::Disarm() {
  ++state_->limit;
  state_->expired = false;
  timer_.cancel();
}

}  // namespace http::serving

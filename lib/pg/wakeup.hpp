#pragma once
// One coroutine's wait for word from another coroutine of its thread: the
// statements of one connection wait here for their answers, which whichever
// of them reads the connection hands out. Wake() before Wait() is kept, so
// the next Wait() returns at once. The waiting coroutine resumes through the
// io_context, never inside the caller of Wake().
//
// The wait is a timer that never expires, woken by cancelling it: the
// io_context owns the suspended coroutine meanwhile, so a context that goes
// destroys it (a handler kept here would keep its own frame alive).
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pg {

class Wakeup {
 public:
  explicit Wakeup(boost::asio::io_context& context) : timer_(context) {}
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  boost::asio::awaitable<void> Wait() {
    if (woken_) {
      woken_ = false;
      co_return;
    }
    waiting_ = true;
    timer_.expires_at(boost::asio::steady_timer::time_point::max());
    boost::system::error_code ignored;
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    waiting_ = false;
  }

  void Wake() {
    if (waiting_) {
      timer_.cancel();
    } else {
      woken_ = true;
    }
  }

 private:
  boost::asio::steady_timer timer_;
  bool waiting_ = false;  // suspended in Wait
  bool woken_ = false;    // woken while not waiting
};

}  // namespace pg

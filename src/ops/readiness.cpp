#include "ops/readiness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

namespace ops {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

Readiness::Readiness(Check check, std::chrono::milliseconds limit, std::chrono::milliseconds fresh)
    : check_(std::move(check)),
      limit_(limit),
      fresh_(fresh),
      keep_(asio::make_work_guard(context_)),
      runner_([this] { context_.run(); }) {}

Readiness::~Readiness() {
  context_.stop();
  runner_.join();
}

asio::awaitable<bool> Readiness::Ready() {
  auto woken = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, limit_);
  std::uint64_t wanted = 0;
  bool start = false;
  {
    std::lock_guard lock(mu_);
    if (checked_at_ && Clock::now() - *checked_at_ <= fresh_) co_return last_ok_;
    if (!running_) {
      running_ = start = true;
      ++started_;
    }
    wanted = started_;
    waiting_.push_back(woken);
  }
  if (start) {
    asio::co_spawn(context_, check_(), [this, wanted](std::exception_ptr thrown, err::Result<void> checked) {
      Finish(wanted, !thrown && checked.has_value());
    });
  }
  boost::system::error_code ec;
  co_await woken->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lock(mu_);
  std::erase(waiting_, woken);
  co_return finished_ >= wanted&& last_ok_;
}

void Readiness::Finish(std::uint64_t round, bool ok) {
  std::vector<std::shared_ptr<asio::steady_timer>> waiting;
  {
    std::lock_guard lock(mu_);
    finished_ = round;
    last_ok_ = ok;
    checked_at_ = Clock::now();
    running_ = false;
    waiting.swap(waiting_);
  }
  // A probe's timer is touched only on its own thread.
  for (auto& timer : waiting) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

}  // namespace ops

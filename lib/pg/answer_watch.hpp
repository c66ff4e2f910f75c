#pragma once
// The answer deadlines of one pool's statements under one timer.
//
// Every statement of a pool gets the same time limit, so their deadlines come
// in the order the statements start: the timer is set for the oldest one and,
// while statements keep running, moved on only when it fires. A statement
// then costs no timer operation of its own. When the last statement under
// watch ends the timer is stopped, so an idle pool leaves its io_context
// nothing to wait for.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>

namespace pg {

class AnswerWatch : public std::enable_shared_from_this<AnswerWatch> {
 public:
  // What to do when a watched statement's answer is overdue.
  class Target {
   public:
    virtual void Overdue() = 0;

   protected:
    ~Target() = default;
  };

  using Clock = std::chrono::steady_clock;
  using Ticket = std::list<std::pair<Clock::time_point, Target*>>::iterator;

  // limit: every statement's; make it with std::make_shared.
  AnswerWatch(boost::asio::io_context& context, std::chrono::milliseconds limit);
  AnswerWatch(const AnswerWatch&) = delete;
  AnswerWatch& operator=(const AnswerWatch&) = delete;

  std::chrono::milliseconds limit() const { return limit_; }

  // Calls target.Overdue() once the limit has passed, unless Stop comes
  // first; a ticket whose target was called is spent and not stopped.
  Ticket Start(Target& target);
  void Stop(Ticket ticket);

 private:
  void Arm();
  void OnTimer();

  boost::asio::steady_timer timer_;
  const std::chrono::milliseconds limit_;
  std::list<std::pair<Clock::time_point, Target*>> watched_;  // oldest deadline first
  bool armed_ = false;
  std::uint64_t generation_ = 0;  // tells a wake-up from a timer setting that was replaced
};

}  // namespace pg

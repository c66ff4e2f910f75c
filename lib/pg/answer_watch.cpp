/*
 * Start appends a deadline and Stop erases it, while one timer follows the front of the list;
 * OnTimer expires what is due and rearms for the rest.
 */
#include "pg/answer_watch.hpp"

namespace pg {

AnswerWatch::AnswerWatch(boost::asio::io_context& context, std::chrono::milliseconds limit)
    : timer_(context), limit_(limit) {}

AnswerWatch::Ticket AnswerWatch::Start(Target& target) {
  watched_.emplace_back(Clock::now() + limit_, &target);
  if (!armed_) Arm();
  return std::prev(watched_.end());
}

void AnswerWatch::Stop(Ticket ticket) {
  watched_.erase(ticket);
  if (watched_.empty() && armed_) {
    armed_ = false;
    // Cancelling cannot recall a wake-up already queued with success; the changed number makes
    // that one return without acting.
    ++generation_;
    timer_.cancel();
  }
}

void AnswerWatch::Arm() {
  armed_ = true;
  timer_.expires_at(watched_.front().first);
  // The watch may go (with its pool) before the wake-up runs.
  timer_.async_wait(
      [weak = weak_from_this(), generation = ++generation_](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || generation != self->generation_) return;
        self->OnTimer();
      });
}

void AnswerWatch::OnTimer() {
  armed_ = false;
  const auto now = Clock::now();
  while (!watched_.empty() && watched_.front().first <= now) {
    Target* overdue = watched_.front().second;
    // Removed before the call, so Overdue may start or stop other tickets without upsetting the
    // loop.
    watched_.pop_front();
    overdue->Overdue();
  }
  if (!watched_.empty()) Arm();
}

}  // namespace pg

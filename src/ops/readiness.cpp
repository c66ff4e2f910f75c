/*
 * Answers from a recent check, or has one run on the object's own thread and waits for it. Ready
 * raises wanted_ and RunChecks sets finished_ to the round it ran, so equal counters mean that no
 * check is pending. mu_ guards the counters and the last result.
 */
#include "ops/readiness.hpp"

#include <utility>

namespace ops {

using Clock = std::chrono::steady_clock;

Readiness::Readiness(std::function<err::Result<void>()> check, std::chrono::milliseconds limit,
                     std::chrono::milliseconds fresh)
    : check_(std::move(check)), limit_(limit), fresh_(fresh), runner_([this] { RunChecks(); }) {}

Readiness::~Readiness() {
  {
    // Under the mutex, so the runner cannot miss the flag between testing its condition and
    // falling asleep.
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  asked_.notify_all();
  runner_.join();
}

bool Readiness::Ready() {
  // Taken before the lock, so time spent waiting for the mutex counts against the limit too.
  const auto deadline = Clock::now() + limit_;
  std::unique_lock lock(mu_);
  if (checked_at_ && Clock::now() - *checked_at_ <= fresh_) return last_ok_;
  // A check asked for and not yet ended is the one to wait for.
  if (wanted_ == finished_) {
    ++wanted_;
    asked_.notify_one();
  }
  const std::uint64_t round = wanted_;
  // Running out of time answers false but leaves the check going; its result can still serve later
  // probes.
  if (!done_.wait_until(lock, deadline, [&] { return finished_ >= round; })) return false;
  return last_ok_;
}

void Readiness::RunChecks() {
  std::unique_lock lock(mu_);
  for (;;) {
    asked_.wait(lock, [this] { return ending_ || wanted_ > finished_; });
    if (ending_) return;
    const std::uint64_t round = wanted_;
    // Released during the check, so that probes can join the wait or reach their time limit
    // meanwhile.
    lock.unlock();
    const bool ok = check_().has_value();
    lock.lock();
    finished_ = round;
    last_ok_ = ok;
    checked_at_ = Clock::now();
    done_.notify_all();
  }
}

}  // namespace ops

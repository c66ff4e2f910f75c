#include "ops/readiness.hpp"

#include <utility>

namespace ops {

Readiness::Readiness(std::function<err::Result<void>()> check, std::chrono::milliseconds limit)
    : check_(std::move(check)), limit_(limit) {}

Readiness::~Readiness() {
  if (runner_.joinable()) runner_.join();
}

bool Readiness::Ready() {
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  std::unique_lock lock(mu_);
  if (!running_) {
    if (runner_.joinable()) runner_.join();  // ended already: its result is in
    running_ = true;
    runner_ = std::thread(&Readiness::Run, this, ++started_);
  }
  const std::uint64_t wanted = started_;
  if (!done_.wait_until(lock, deadline, [&] { return finished_ >= wanted; })) return false;
  return last_ok_;
}

void Readiness::Run(std::uint64_t round) {
  const bool ok = check_().has_value();
  std::lock_guard lock(mu_);
  finished_ = round;
  last_ok_ = ok;
  running_ = false;
  done_.notify_all();
}

}  // namespace ops

#pragma once
// Whether the database answers, from a check at most `fresh` old. Checks run
// one at a time on the probe's own context (and so its own database
// connection, never waiting behind the pages for one), driven by one thread
// for the object's life: a probe holds no thread and starts none, and probes
// that arrive while a check runs wait for its answer, within the limit.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "error/error.hpp"

namespace ops {

class Readiness {
 public:
  // check runs on the probe's context (its executor is the one it finds).
  using Check = std::function<boost::asio::awaitable<err::Result<void>>()>;
  Readiness(Check check, std::chrono::milliseconds limit,
            std::chrono::milliseconds fresh = std::chrono::seconds(1));
  // Stops the probe's thread; a check under way is dropped.
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // True when the last check, ended within `fresh`, succeeded; else when the
  // check under way (or the one the call starts) succeeds within the limit.
  boost::asio::awaitable<bool> Ready();

 private:
  void Finish(std::uint64_t round, bool ok);

  const Check check_;
  const std::chrono::milliseconds limit_;
  const std::chrono::milliseconds fresh_;
  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_;
  std::mutex mu_;
  bool running_ = false;
  std::uint64_t started_ = 0;   // checks begun
  std::uint64_t finished_ = 0;  // the last check that ended
  bool last_ok_ = false;
  std::optional<std::chrono::steady_clock::time_point> checked_at_;
  // The probes waiting for the check under way; each is woken on its own thread.
  std::vector<std::shared_ptr<boost::asio::steady_timer>> waiting_;
  std::thread runner_;  // last: starts once everything above exists
};

}  // namespace ops

#pragma once
// Whether the database answers, from a check at most `fresh` old, asked with
// a time limit. Checks run one at a time on one thread of the object's own,
// kept for its life (a probe starts none): probes that arrive while one runs
// wait for its answer, so a stalled database costs one waiting check, not
// one per probe, and a flood of probes at most one check per `fresh`.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "error/error.hpp"

namespace ops {

class Readiness {
 public:
  Readiness(std::function<err::Result<void>()> check, std::chrono::milliseconds limit,
            std::chrono::milliseconds fresh = std::chrono::seconds(1));
  // Waits for a check still running to end.
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // True when the last check, ended within `fresh`, succeeded; else when the
  // check running at the call (or the one the call asks for) succeeds within
  // the limit. Blocks meanwhile.
  bool Ready();

 private:
  void RunChecks();

  const std::function<err::Result<void>()> check_;
  const std::chrono::milliseconds limit_;
  const std::chrono::milliseconds fresh_;
  std::mutex mu_;
  std::condition_variable asked_;  // a check is wanted, or the object ends
  std::condition_variable done_;   // a check ended
  bool ending_ = false;
  std::uint64_t wanted_ = 0;    // checks asked for
  std::uint64_t finished_ = 0;  // the last check that ended
  bool last_ok_ = false;
  std::optional<std::chrono::steady_clock::time_point> checked_at_;
  std::thread runner_;  // last: starts once everything above exists
};

}  // namespace ops

#pragma once
// Whether the database answers, asked with a time limit. One check runs at a
// time: probes that arrive while one runs wait for its answer, so a stalled
// database costs one waiting check, not one per probe.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "error/error.hpp"

namespace ops {

class Readiness {
 public:
  Readiness(std::function<err::Result<void>()> check, std::chrono::milliseconds limit);
  // Waits for a check still running to end.
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // True when the check running at the call (or the one the call starts)
  // succeeds within the limit.
  bool Ready();

 private:
  void Run(std::uint64_t round);

  const std::function<err::Result<void>()> check_;
  const std::chrono::milliseconds limit_;
  std::mutex mu_;
  std::condition_variable done_;
  std::thread runner_;
  bool running_ = false;
  std::uint64_t started_ = 0;   // checks begun
  std::uint64_t finished_ = 0;  // the last check that ended
  bool last_ok_ = false;
};

}  // namespace ops

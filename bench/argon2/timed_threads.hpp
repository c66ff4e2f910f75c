#pragma once
// Runs a call in a loop on several threads for a fixed time. Each thread makes
// one untimed call first, so first-touch costs (faulting a buffer in) stay out.
// Shared by the benchmarks that set our hashing against raw libargon2.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

namespace rawargon2 {

struct TimedRun {
  long calls = 0;
  double seconds = 0;      // wall time of the timed part
  double cpu_seconds = 0;  // processor time (user and system, whole process) meanwhile
  bool failed = false;     // some call returned false
  double PerSecond() const { return seconds > 0 ? calls / seconds : 0; }
};

inline double ProcessCpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// work(i) runs on thread i and returns whether the call succeeded.
template <class Work>
TimedRun RunTimed(unsigned threads, double seconds, Work work) {
  using Clock = std::chrono::steady_clock;
  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> go{false};
  std::latch warmed(threads + 1);
  Clock::time_point deadline;
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      if (!work(i)) failed = true;
      warmed.count_down();
      go.wait(false);
      while (Clock::now() < deadline) {
        if (!work(i)) failed = true;
        ++done;
      }
    });
  }
  warmed.arrive_and_wait();
  const double cpu_start = ProcessCpuSeconds();
  const auto start = Clock::now();
  deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  go.notify_all();
  for (auto& t : pool) t.join();
  TimedRun run;
  run.calls = done;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpu_seconds = ProcessCpuSeconds() - cpu_start;
  run.failed = failed;
  return run;
}

}  // namespace rawargon2

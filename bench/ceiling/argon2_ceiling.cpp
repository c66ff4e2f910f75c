// The most Argon2id derivations per second this machine gives with the
// parameters of the stored password hashes (64 MiB, one pass, one lane per
// processor): as many threads as derivation slots, each looping libargon2
// over one buffer allocated once. No slots, no pool, no encoding: the ceiling
// that a login can approach.
//
// usage: argon2_ceiling [SECONDS, default 5]
// prints: "derivations_per_second=R threads=N lanes=P seconds=S cpu_us_each=C"
// where C is the processor time (user and system, all threads) that one
// derivation took.
#include <argon2.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include "argon2/raw_derivation.hpp"
#include "crypto/derivation_slots.hpp"
#include "crypto/password_hash.hpp"
#include "crypto/processors.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

bool Derive(unsigned lanes) {
  uint8_t out[32];
  return rawargon2::Derive(lanes, std::clamp(lanes, 1u, crypto::LogicalProcessors()), out);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (!(seconds > 0 && seconds <= 3600)) {
    std::fprintf(stderr, "usage: argon2_ceiling [SECONDS in (0, 3600]]\n");
    return 2;
  }
  const unsigned threads = crypto::SharedDerivationSlots().capacity();
  const unsigned lanes = crypto::HashParallelism();

  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> go{false};
  std::latch warmed(threads + 1);
  Clock::time_point deadline;
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      // One untimed derivation faults the buffer in.
      if (!Derive(lanes)) failed = true;
      warmed.count_down();
      go.wait(false);
      while (Clock::now() < deadline) {
        if (!Derive(lanes)) failed = true;
        ++done;
      }
    });
  }
  warmed.arrive_and_wait();
  const double cpu_start = CpuSeconds();
  const auto start = Clock::now();
  deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  go.notify_all();
  for (auto& t : pool) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_start;
  if (failed) {
    std::fprintf(stderr, "argon2_ceiling: a derivation failed\n");
    return 1;
  }
  std::printf("derivations_per_second=%.2f threads=%u lanes=%u seconds=%.1f cpu_us_each=%.0f\n", done / elapsed,
              threads, lanes, elapsed, done > 0 ? cpu * 1e6 / static_cast<double>(done) : 0.0);
  return 0;
}

// Argon2id figures for this machine:
//  1. peak resident memory of 200 concurrent verifications, against
//     baseline + slots x 64 MiB (the bound the derivation slots promise);
//  2. the raw ceiling: as many threads as slots, each looping libargon2 with
//     one reused buffer, against HashPassword and VerifyPassword throughput
//     through the slots, with their ratio.
// Usage: bench_argon2 [seconds per throughput run, default 3]
#include <argon2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "argon2/raw_derivation.hpp"
#include "argon2/timed_threads.hpp"
#include "crypto/argon2_memory.hpp"
#include "crypto/derivation_slots.hpp"
#include "crypto/password_hash.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using rawargon2::kMemoryKiB;
constexpr double kMiB = 1024.0 * 1024.0;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
long long StatusBytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1) * 1024;
  }
  return -1;
}

// Resets the peak-RSS mark to the current RSS.
bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

// Completed calls per second of work on threads threads.
template <class Work>
double Throughput(unsigned threads, double seconds, Work work) {
  const rawargon2::TimedRun run = rawargon2::RunTimed(threads, seconds, work);
  if (run.failed) std::printf("  (some calls failed)\n");
  return run.PerSecond();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const unsigned slots = crypto::SharedDerivationSlots().capacity();
  const unsigned lanes = crypto::HashParallelism();
  std::printf("argon2id m=%u KiB t=1 p=%u, %u derivation slots\n", kMemoryKiB, lanes, slots);

  // The stored hash is made outside the pool so the baseline holds no block.
  std::string encoded;
  {
    std::vector<char> text(256);
    const char password[] = "benchmark password";
    const char salt[] = "sixteen byte slt";
    if (argon2id_hash_encoded(1, kMemoryKiB, lanes, password, sizeof password - 1, salt, 16, 32, text.data(),
                              text.size()) != ARGON2_OK) {
      std::printf("cannot make the reference hash\n");
      return 1;
    }
    encoded = text.data();
  }

  // 1. Peak memory of a burst.
  {
    const bool reset = ResetPeak();
    const long long baseline = StatusBytes("VmRSS");
    constexpr int kBurst = 200;
    std::atomic<int> verified{0};
    std::vector<std::thread> burst;
    // Every verification of the burst queues, none is refused: the memory
    // bound holds for any queue length.
    crypto::SharedDerivationSlots().SetMaxWaiting(kBurst);
    const auto start = Clock::now();
    for (int i = 0; i < kBurst; ++i)
      burst.emplace_back(
          [&] { verified += crypto::VerifyPassword("benchmark password", encoded).value_or(false); });
    for (auto& t : burst) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long long peak = StatusBytes("VmHWM");
    const double bound = baseline + slots * 64 * kMiB;
    std::printf("\nburst of %d concurrent verifications: %d verified in %.2f s\n", kBurst, verified.load(),
                elapsed);
    std::printf("  baseline RSS        %8.1f MiB%s\n", baseline / kMiB,
                reset ? "" : " (peak mark not reset)");
    std::printf("  peak RSS            %8.1f MiB\n", peak / kMiB);
    std::printf("  baseline + %u x 64  %8.1f MiB  (+10%%: %.1f MiB)\n", slots, bound / kMiB,
                bound * 1.1 / kMiB);
    std::printf("  peak / bound        %8.3f  %s\n", peak / bound, peak <= bound * 1.1 ? "within" : "OVER");
    std::printf("  pooled blocks       %8zu\n", crypto::PooledBlocks());
  }

  // 2. Throughput.
  std::printf("\nthroughput, %.1f s per run\n", seconds);
  std::vector<std::vector<uint8_t>> outs(slots, std::vector<uint8_t>(32));
  const double raw =
      Throughput(slots, seconds, [&](unsigned i) { return rawargon2::Derive(lanes, lanes, outs[i].data()); });
  std::printf("  raw libargon2, %u threads      %7.2f /s\n", slots, raw);

  const unsigned clients = 4 * slots;
  const double hash =
      Throughput(clients, seconds, [](unsigned) { return crypto::HashPassword("pw").has_value(); });
  std::printf("  HashPassword, %u callers       %7.2f /s  ratio %.2f\n", clients, hash, hash / raw);
  const double verify = Throughput(clients, seconds, [&](unsigned) {
    return crypto::VerifyPassword("benchmark password", encoded).value_or(false);
  });
  std::printf("  VerifyPassword, %u callers     %7.2f /s  ratio %.2f\n", clients, verify, verify / raw);
  // Run the ceiling again: on a shared machine the spread between the two is the noise.
  const double raw_again =
      Throughput(slots, seconds, [&](unsigned i) { return rawargon2::Derive(lanes, lanes, outs[i].data()); });
  std::printf("  raw libargon2 again            %7.2f /s\n", raw_again);
  return 0;
}

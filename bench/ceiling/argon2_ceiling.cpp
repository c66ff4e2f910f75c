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

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "argon2/raw_derivation.hpp"
#include "argon2/timed_threads.hpp"
#include "crypto/derivation_slots.hpp"
#include "crypto/password_hash.hpp"
#include "host/processors.hpp"

namespace {

bool Derive(unsigned lanes) {
  uint8_t out[32];
  return rawargon2::Derive(lanes, std::clamp(lanes, 1u, host::LogicalProcessors()), out);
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

  const rawargon2::TimedRun run =
      rawargon2::RunTimed(threads, seconds, [lanes](unsigned) { return Derive(lanes); });
  if (run.failed) {
    std::fprintf(stderr, "argon2_ceiling: a derivation failed\n");
    return 1;
  }
  std::printf("derivations_per_second=%.2f threads=%u lanes=%u seconds=%.1f cpu_us_each=%.0f\n",
              run.PerSecond(), threads, lanes, run.seconds,
              run.calls > 0 ? run.cpu_seconds * 1e6 / static_cast<double>(run.calls) : 0.0);
  return 0;
}

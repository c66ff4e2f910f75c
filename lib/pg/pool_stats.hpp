#pragma once
// The figures of a pool of connections: what it holds now and what it has
// met since it opened, for monitoring.
#include <cstdint>

namespace pg {

struct PoolStats {
  int open = 0;                        // connections open or being opened
  int in_use = 0;                      // of which lent to a statement (or being opened for one)
  std::uint64_t waits = 0;             // statements that found every connection in use and waited
  std::uint64_t wait_timeouts = 0;     // of which gave up after the wait limit
  std::uint64_t connect_failures = 0;  // connections that could not be opened
  std::uint64_t discarded = 0;         // connections dropped as broken
};

}  // namespace pg

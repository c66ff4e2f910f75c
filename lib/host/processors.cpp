#include "host/processors.hpp"

#include <sched.h>
#include <unistd.h>

namespace host {
namespace {

unsigned Count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

// Counted during static initialisation, before main, so that a later change of
// affinity does not change what the process uses.
const unsigned kAtStart = LogicalProcessors();

}  // namespace

unsigned LogicalProcessors() {
  static const unsigned count = Count();
  return count;
}

}  // namespace host

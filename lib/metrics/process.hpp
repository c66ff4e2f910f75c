#pragma once
// The standard process metrics, read from /proc at each scrape:
// process_resident_memory_bytes, process_open_fds, process_max_fds,
// process_start_time_seconds and process_cpu_seconds_total. A figure /proc
// cannot give (another kernel, a sandbox hiding it) is rendered NaN.
#include <optional>

#include "error/error.hpp"
#include "metrics/registry.hpp"

namespace metrics {

err::Result<void> AddProcessMetrics(Registry& registry);

// The readings behind them, for this process.
struct ProcessStat {
  double start_time_seconds = 0;  // since the Unix epoch
  double cpu_seconds = 0;         // user and system
};
std::optional<double> ResidentMemoryBytes();
std::optional<double> OpenFileDescriptors();
std::optional<double> MaxFileDescriptors();
std::optional<ProcessStat> ReadProcessStat();

}  // namespace metrics

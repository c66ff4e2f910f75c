#include "metrics/process.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace metrics {
namespace {

std::optional<std::string> ReadFile(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<unsigned long long> Number(std::string_view text) {
  unsigned long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The boot time in seconds since the epoch ("btime" in /proc/stat).
std::optional<double> BootTime() {
  auto stat = ReadFile("/proc/stat");
  if (!stat) return std::nullopt;
  std::istringstream lines(*stat);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("btime ", 0) != 0) continue;
    const auto v = Number(std::string_view(line).substr(6));
    if (!v) return std::nullopt;
    return static_cast<double>(*v);
  }
  return std::nullopt;
}

double OrNaN(std::optional<double> v) { return v ? *v : NAN; }

}  // namespace

std::optional<double> ResidentMemoryBytes() {
  auto statm = ReadFile("/proc/self/statm");
  if (!statm) return std::nullopt;
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(statm->c_str(), "%llu %llu", &size, &resident) != 2) return std::nullopt;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

std::optional<double> OpenFileDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  double count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the directory being read is one of them
}

std::optional<double> MaxFileDescriptors() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::nullopt;
  return lim.rlim_cur == RLIM_INFINITY ? INFINITY : static_cast<double>(lim.rlim_cur);
}

std::optional<ProcessStat> ReadProcessStat() {
  auto stat = ReadFile("/proc/self/stat");
  const auto boot = BootTime();
  if (!stat || !boot) return std::nullopt;
  // The command name (field 2) is in parentheses and may hold blanks and
  // parentheses of its own: the fields that follow start after the last ')'.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  // Fields 3 to 22: state ... utime(14) stime(15) ... starttime(22).
  std::string field;
  std::optional<unsigned long long> utime, stime, start;
  for (int n = 3; n <= 22 && fields >> field; ++n) {
    if (n == 14) utime = Number(field);
    if (n == 15) stime = Number(field);
    if (n == 22) start = Number(field);
  }
  if (!utime || !stime || !start) return std::nullopt;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return ProcessStat{.start_time_seconds = *boot + static_cast<double>(*start) / ticks,
                     .cpu_seconds = static_cast<double>(*utime + *stime) / ticks};
}

err::Result<void> AddProcessMetrics(Registry& registry) {
  struct Entry {
    Type type;
    const char* name;
    const char* help;
    std::function<double()> read;
  };
  const Entry entries[] = {
      {Type::kGauge, "process_resident_memory_bytes", "Memory of the process held in RAM, in bytes.",
       [] { return OrNaN(ResidentMemoryBytes()); }},
      {Type::kGauge, "process_open_fds", "File descriptors the process holds open.",
       [] { return OrNaN(OpenFileDescriptors()); }},
      {Type::kGauge, "process_max_fds", "File descriptors the process may hold open (its soft limit).",
       [] { return OrNaN(MaxFileDescriptors()); }},
      {Type::kGauge, "process_start_time_seconds",
       "When the process started, in seconds since the Unix epoch.",
       [] {
         const auto s = ReadProcessStat();
         return s ? s->start_time_seconds : NAN;
       }},
      {Type::kCounter, "process_cpu_seconds_total",
       "Processor time the process has used, user and system, in seconds.",
       [] {
         const auto s = ReadProcessStat();
         return s ? s->cpu_seconds : NAN;
       }},
  };
  for (const Entry& e : entries) {
    if (auto added = registry.AddCallback(e.type, e.name, e.help, e.read); !added) return added;
  }
  return err::Ok();
}

}  // namespace metrics

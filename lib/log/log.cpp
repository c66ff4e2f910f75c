#include "log/log.hpp"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace logging {
namespace {

std::mutex& LineLock() {
  static std::mutex lock;
  return lock;
}

void WriteAll(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;  // nowhere left to report a failing standard error
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The line's time stamp, local time to the second. Each thread keeps the
// last one it wrote: the C library converts the time under a process-wide lock.
std::string_view Stamp() {
  thread_local std::time_t stamped = -1;
  thread_local char stamp[64];
  const std::time_t t = std::time(nullptr);
  if (t != stamped) {
    std::tm local{};
    localtime_r(&t, &local);
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    stamped = t;
  }
  return stamp;
}

}  // namespace

void Print(std::string_view message) {
  std::string line(Stamp());
  line.append(message);
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  // A line of at most PIPE_BUF bytes goes out whole in one write, to a pipe,
  // a terminal or a file alike, without waiting for another thread's line.
  std::string_view rest = line;
  if (line.size() <= PIPE_BUF) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) return;
    if (n > 0) rest.remove_prefix(static_cast<size_t>(n));
  }
  std::lock_guard guard(LineLock());
  WriteAll(rest);
}

void Fatal(std::string_view message) {
  Print(message);
  std::_Exit(1);
}

}  // namespace logging

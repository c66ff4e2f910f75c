#include "log/log.hpp"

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

// The batch of the calling thread's event loop, if it runs one.
thread_local LineBatch* this_thread_batch = nullptr;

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

// Whole lines, whatever their length and whatever standard error is (a
// pipe splits a write longer than PIPE_BUF): every write is made under the
// lock. With lines batched per turn of a loop, writes are few enough for
// the lock to cost next to nothing.
void WriteLines(std::string_view lines) {
  std::lock_guard guard(LineLock());
  WriteAll(lines);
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

void AppendLine(std::string& out, std::string_view message) {
  out.append(Stamp());
  out.append(message);
  if (message.empty() || message.back() != '\n') out.push_back('\n');
}

}  // namespace

void Print(std::string_view message) {
  if (LineBatch* batch = this_thread_batch) {
    const bool was_empty = batch->lines_.empty();
    AppendLine(batch->lines_, message);
    if (was_empty) batch->schedule_();
    return;
  }
  std::string line;
  AppendLine(line, message);
  WriteLines(line);
}

void Fatal(std::string_view message) {
  FlushThisThread();
  this_thread_batch = nullptr;
  Print(message);
  std::_Exit(1);
}

LineBatch::LineBatch(std::function<void()> schedule)
    : schedule_(std::move(schedule)), replaced_(this_thread_batch) {
  this_thread_batch = this;
}

LineBatch::~LineBatch() {
  Flush();
  this_thread_batch = replaced_;
}

void LineBatch::Flush() {
  if (lines_.empty()) return;
  WriteLines(lines_);
  lines_.clear();
  // A burst's buffer is not kept for the quiet that follows.
  if (lines_.capacity() > 64 * 1024) lines_.shrink_to_fit();
}

void FlushThisThread() {
  if (this_thread_batch) this_thread_batch->Flush();
}

}  // namespace logging

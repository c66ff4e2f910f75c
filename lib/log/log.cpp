#include "log/log.hpp"

#include <unistd.h>

#include <limits.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace logging {
namespace {

// Writers of pieces up to PIPE_BUF hold it shared, so they never wait for
// one another; a piece longer than that (one line longer than PIPE_BUF) holds
// it alone.
std::shared_mutex& LineLock() {
  static std::shared_mutex lock;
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

// Whole lines, whatever their length and whatever standard error is: a
// write of at most PIPE_BUF bytes goes out whole, to a pipe, a terminal or a
// file alike, beside other threads' writes of such pieces; a longer one, which a
// pipe may split, is made while no other thread writes.
void WriteLines(std::string_view lines) {
  while (!lines.empty()) {
    // The lines that fit in PIPE_BUF bytes, or the first line alone.
    size_t end = lines.size();
    if (end > PIPE_BUF) {
      size_t newline = lines.rfind('\n', PIPE_BUF - 1);
      if (newline == std::string_view::npos) newline = lines.find('\n');
      end = newline == std::string_view::npos ? lines.size() : newline + 1;
    }
    const std::string_view piece = lines.substr(0, end);
    if (piece.size() <= PIPE_BUF) {
      std::shared_lock shared(LineLock());
      WriteAll(piece);
    } else {
      std::unique_lock alone(LineLock());
      WriteAll(piece);
    }
    lines.remove_prefix(end);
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

void AppendLine(std::string& out, std::string_view message) {
  out.append(Stamp());
  out.append(message);
  if (message.empty() || message.back() != '\n') out.push_back('\n');
}

}  // namespace

void Print(std::string_view message) {
  if (LineBatch* batch = this_thread_batch) return batch->Add(message);
  std::string line;
  AppendLine(line, message);
  WriteLines(line);
}

void LineBatch::Add(std::string_view message) {
  const bool was_empty = lines_.empty();
  AppendLine(lines_, message);
  if (was_empty) schedule_();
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

void FlushBeforeAnswer() { FlushThisThread(); }

}  // namespace logging

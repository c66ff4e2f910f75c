/*
 * Folds repeated events into one line per kind and second. Note adds each event to its kind's
 * count and writes at once if that kind has had no line for a second; Flush later writes what was
 * held back. Both call the writer with the mutex held, so a writer must not call back into the
 * same object.
 */
#include "log/counted_lines.hpp"

#include "log/log.hpp"

namespace logging {

CountedLines::CountedLines(Writer write)
    : write_(write ? std::move(write) : Writer([](std::string_view line) { Print(line); })) {}

void CountedLines::Note(std::string_view kind_name, std::string_view what, std::string detail,
                        Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = kinds_.find(kind_name);
  if (it == kinds_.end()) it = kinds_.emplace(std::string(kind_name), Kind{}).first;
  Kind& kind = it->second;
  ++kind.pending;
  kind.what = what;
  kind.detail = std::move(detail);
  if (!kind.written || now - kind.last_written >= std::chrono::seconds(1)) Write(kind, now);
}

void CountedLines::Flush(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto& [name, kind] : kinds_)
    if (kind.pending > 0 && now - kind.last_written >= std::chrono::seconds(1)) Write(kind, now);
}

void CountedLines::Write(Kind& kind, Clock::time_point now) {
  // Written under the lock, so the lines of one kind keep their order.
  write_(kind.what + " for " + GroupThousands(kind.pending) + (kind.pending == 1 ? " attempt" : " attempts") +
         " in the last second: " + kind.detail);
  kind.pending = 0;
  kind.detail.clear();
  kind.last_written = now;
  kind.written = true;
}

std::string GroupThousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right so earlier positions stay valid: 1234567 gets commas at 4 and then 1,
  // giving 1,234,567.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

}  // namespace logging

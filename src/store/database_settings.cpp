/*
 * Parses the on/off setting for prepared statements and builds the rate-limited warning for
 * refused statement names.
 */
#include "store/database_settings.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "log/log.hpp"

namespace store {

err::Result<bool> ParsePrepared(std::string_view text) {
  // The match is exact: "On" or an empty text is an error.
  if (text == "on") return true;
  if (text == "off") return false;
  return err::Fail(err::Code::kInvalidArgument, "must be on or off, not \"" + std::string(text) + "\"");
}

// Each call starts its own time, so only copies of one returned function share the limit.
std::function<void()> NamesRefusedWarning() {
  using Clock = std::chrono::steady_clock;
  constexpr auto kQuiet = std::chrono::minutes(1);
  // The pools of every I/O thread share the time of the last line (0: none yet).
  auto last = std::make_shared<std::atomic<Clock::rep>>(0);
  return [last, kQuiet] {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep before = last->load(std::memory_order_relaxed);
    if (before != 0 && now - before < Clock::duration(kQuiet).count()) return;
    // Of threads that read the same earlier time, one swaps in its own and logs; the others
    // return.
    if (!last->compare_exchange_strong(before, now, std::memory_order_relaxed)) return;
    logging::Print(
        "Database: the server refused the names of prepared statements, as a pooler in transaction mode "
        "does; set DATABASE_PREPARED=off");
  };
}

}  // namespace store

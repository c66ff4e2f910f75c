#include "store/database_settings.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "flags/environment.hpp"
#include "log/log.hpp"

namespace store {

err::Result<bool> NamedStatementsFromEnvironment() {
  const std::string value = flags::Env("DATABASE_PREPARED");
  if (value.empty() || value == "on") return true;
  if (value == "off") return false;
  return err::Fail(err::Code::kInvalidArgument, "DATABASE_PREPARED must be on or off");
}

std::function<void()> NamesRefusedWarning() {
  using Clock = std::chrono::steady_clock;
  constexpr auto kQuiet = std::chrono::minutes(1);
  // The pools of every I/O thread share the time of the last line (0: none yet).
  auto last = std::make_shared<std::atomic<Clock::rep>>(0);
  return [last, kQuiet] {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep before = last->load(std::memory_order_relaxed);
    if (before != 0 && now - before < Clock::duration(kQuiet).count()) return;
    if (!last->compare_exchange_strong(before, now, std::memory_order_relaxed)) return;
    logging::Print(
        "Database: the server refused the names of prepared statements, as a pooler in transaction mode "
        "does; set DATABASE_PREPARED=off");
  };
}

}  // namespace store

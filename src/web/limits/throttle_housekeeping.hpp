#pragma once
// The throttling's background work, on a thread of its own and never in a
// request's path: a few times a second it writes the refusal counts held
// back for their second; at most once a minute it deletes the rows older than
// the longest window (through a database connection of its own), records
// how many rows the tables keep, and deletes the security events older than
// store::SecurityEvents::kKept. Only an instance that has written rows
// cleans (the first time at once), so start-up and an idle instance never
// connect to the database for it; the statements delete every instance's old
// rows. The same thread deletes the rows of sessions that ended by age, once
// a minute from this instance's first sign-in on, and the expired passkey
// challenges, once a minute from its first challenge on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "store/passkey_challenges.hpp"
#include "store/security_events.hpp"
#include "store/sessions.hpp"
#include "web/limits/throttling.hpp"

namespace web {

class ThrottleHousekeeping {
 public:
  static constexpr std::chrono::milliseconds kFlushEvery{250};
  static constexpr std::chrono::minutes kCleanEvery{1};

  // Starts the thread.
  ThrottleHousekeeping(const Throttling& throttling, store::SecurityEvents events, store::Sessions sessions,
                       const std::atomic<bool>& began_sessions, store::PasskeyChallenges challenges,
                       const std::atomic<bool>& issued_challenges);
  // Stops the thread (after the statement under way, if any).
  ~ThrottleHousekeeping();
  ThrottleHousekeeping(const ThrottleHousekeeping&) = delete;
  ThrottleHousekeeping& operator=(const ThrottleHousekeeping&) = delete;

 private:
  void Run(std::stop_token stop);

  const Throttling& throttling_;
  const store::SecurityEvents events_;
  const store::Sessions sessions_;
  const std::atomic<bool>& began_sessions_;
  const store::PasskeyChallenges challenges_;
  const std::atomic<bool>& issued_challenges_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: started once the rest is made
};

}  // namespace web

/*
 * Runs one background loop that flushes the held refusal counts on each pass and deletes expired
 * rows when they are due. Each kind of deletion has its own due time and its own flag, which this
 * class only reads, so an idle one does not hold back the others. The statements run one after
 * another on the same thread, so a slow one delays the next flush.
 */
#include "web/limits/throttle_housekeeping.hpp"

#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/io_context.hpp>

#include "offload/await.hpp"

namespace web {

ThrottleHousekeeping::ThrottleHousekeeping(const Throttling& throttling, store::SecurityEvents events,
                                           store::Sessions sessions, const std::atomic<bool>& began_sessions,
                                           store::PasskeyChallenges challenges,
                                           const std::atomic<bool>& issued_challenges)
    : throttling_(throttling),
      events_(events),
      sessions_(sessions),
      began_sessions_(began_sessions),
      challenges_(challenges),
      issued_challenges_(issued_challenges),
      thread_([this](std::stop_token stop) { Run(std::move(stop)); }) {}

ThrottleHousekeeping::~ThrottleHousekeeping() {
  // Only asks for the stop: the join comes when thread_ is destroyed, first of the members because
  // it is declared last, so everything Run uses is still alive until then.
  thread_.request_stop();
  wake_.notify_all();
}

void ThrottleHousekeeping::Run(std::stop_token stop) {
  // The context keeps its own database pool between cleanings.
  boost::asio::io_context context(1);
  // All three start out due, so each first cleaning runs on the first pass that finds its flag
  // set.
  auto next_cleaning = std::chrono::steady_clock::now(), next_session_cleaning = next_cleaning,
       next_challenge_cleaning = next_cleaning;
  while (!stop.stop_requested()) {
    throttling_.refusals.Flush();
    if (throttling_.wrote_rows && std::chrono::steady_clock::now() >= next_cleaning) {
      // Moved on before the statement runs, so a failed deletion also waits the full minute
      // instead of being repeated on every pass.
      next_cleaning = std::chrono::steady_clock::now() + kCleanEvery;
      auto kept =
          offload::Await(context, throttling_.counts.DeleteExpired());  // failures logged by the store
      if (kept) throttling_.metrics.RowsKept(*kept);
      (void)offload::Await(context, events_.DeleteExpired());  // failures logged by the store
    }
    if (began_sessions_ && std::chrono::steady_clock::now() >= next_session_cleaning) {
      next_session_cleaning = std::chrono::steady_clock::now() + kCleanEvery;
      (void)offload::Await(context, sessions_.DeleteExpired());  // failures logged by the store
    }
    if (issued_challenges_ && std::chrono::steady_clock::now() >= next_challenge_cleaning) {
      next_challenge_cleaning = std::chrono::steady_clock::now() + kCleanEvery;
      (void)offload::Await(context, challenges_.DeleteExpired());  // failures logged by the store
    }
    std::unique_lock lock(mutex_);
    // The predicate is always false, so a spurious wake does not shorten the pause: it ends after
    // kFlushEvery, or at once on a stop request.
    wake_.wait_for(lock, stop, kFlushEvery, [] { return false; });
  }
}

}  // namespace web

/*
 * Puts the throttling counts in front of the account forms. A password check takes two calls,
 * PasswordCheckRefused before the check and CountPasswordCheck with its result, while a reset
 * request is tested and counted in one.
 */
#include "web/limits/form_limits.hpp"

#include <string>

#include "log/log.hpp"

namespace web {

store::Awaitable<err::Result<std::optional<std::chrono::seconds>>> PasswordCheckRefused(
    const Throttling& throttling, http::ResponseWriter& w, std::int32_t account) {
  auto refused = co_await throttling.counts.PasswordCheckRefused(account);
  if (!refused) {
    logging::Print(refused.error().text());
    co_return refused;
  }
  // The outer result says whether the database answered; this tests the optional inside it, so
  // **refused is the wait itself.
  if (*refused) {
    NoteRefusal(throttling, ThrottleRule::kPasswordCheck,
                "account " + std::to_string(account) + " over its limit");
    SetRetryAfter(w, **refused);
  }
  co_return refused;
}

store::Awaitable<void> CountPasswordCheck(const Throttling& throttling, std::int32_t account, bool right) {
  // Failures are logged by the store.
  if (right) {
    (void)co_await throttling.counts.ClearPasswordCheckFailures(account);
  } else {
    // Raised before the write is awaited, so it is set even when recording fails; clearing
    // failures leaves it alone.
    throttling.wrote_rows = true;
    (void)co_await throttling.counts.RecordPasswordCheckFailure(account);
  }
}

// client is a view still read after the co_await, so the caller must keep its text alive until
// this coroutine finishes.
store::Awaitable<std::optional<std::chrono::seconds>> ResetRequestRefused(const Throttling& throttling,
                                                                          http::ResponseWriter& w,
                                                                          std::string_view client) {
  throttling.wrote_rows = true;
  auto refused = co_await throttling.counts.TakeResetRequest(client);
  if (!refused || !*refused) co_return std::nullopt;
  NoteRefusal(throttling, ThrottleRule::kResetRequests, "address " + std::string(client) + " over its limit");
  SetRetryAfter(w, **refused);
  co_return **refused;
}

std::string TooManyResetRequests(std::chrono::seconds wait) {
  return "Too many requests for a reset link. " + TryAgainIn(wait);
}

}  // namespace web

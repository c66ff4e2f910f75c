/*
 * Asks the range check how often a password was seen and turns the count into a form's decision.
 * IsBreached counts the outcome and notes failures; RefuseBreached maps its three-way answer to a
 * status and a field error.
 */
#include "web/password/breach_screen.hpp"

#include <string>

namespace web {
namespace {

constexpr std::string_view kBreached =
    "This password has appeared in a data breach elsewhere. Choose another.";
constexpr std::string_view kCannotCheck =
    "Passwords cannot be checked right now. Please try again in a minute.";
constexpr std::string_view kCheckRetryAfter = "60";

}  // namespace

store::Awaitable<std::optional<bool>> IsBreached(const BreachScreen& screen, std::string_view password) {
  if (screen.check == nullptr) co_return std::nullopt;
  const auto times = co_await screen.check->TimesSeenOn(screen.workers, password);
  if (!times) {
    screen.metrics.Checked(BreachOutcome::kUnavailable);
    screen.failures.Note("breach_check", "password breach check unavailable", times.error().text());
    co_return std::nullopt;
  }
  screen.metrics.Checked(*times > 0 ? BreachOutcome::kBreached : BreachOutcome::kClean);
  co_return *times > 0;
}

store::Awaitable<std::optional<int>> RefuseBreached(const BreachScreen& screen, http::ResponseWriter& w,
                                                    std::string_view password, FieldErrors& errors) {
  // IsBreached answers nullopt both for a check that is off and for one that failed. Without this
  // test, fail_closed would turn a check that is off into a 503.
  if (screen.check == nullptr) co_return std::nullopt;
  const std::optional<bool> breached = co_await IsBreached(screen, password);
  if (breached == true) {
    errors["password"] = kBreached;
    co_return 200;
  }
  // A value here can only be false, since true has returned above; nullopt passes only while
  // fail_closed is unset.
  if (breached || !screen.fail_closed) co_return std::nullopt;
  errors["generic"] = kCannotCheck;
  w.header().Set("Retry-After", kCheckRetryAfter);
  co_return 503;
}

}  // namespace web

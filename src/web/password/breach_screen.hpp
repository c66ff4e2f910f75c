#pragma once
// Passwords against the breach lists (PASSWORD_BREACH_URL): a new one that
// is listed is refused; while the range API cannot say, PASSWORD_BREACH_FAIL
// decides (open: taken; closed: the form cannot be sent now). Every check is
// counted in password_breach_checks_total and every failure logged, a line a
// second at most. The check runs on workers of its own, within 2 s of the
// ask, a wait for one of them included.
#include <optional>
#include <string_view>

#include "breach/range_check.hpp"
#include "http/response.hpp"
#include "log/counted_lines.hpp"
#include "offload/workers.hpp"
#include "store/awaitable.hpp"
#include "web/pages/validation.hpp"
#include "web/password/breach_metrics.hpp"

namespace web {

struct BreachScreen {
  const breach::RangeCheck* check = nullptr;  // null: PASSWORD_BREACH_URL=off, nothing is checked
  bool fail_closed = false;                   // PASSWORD_BREACH_FAIL=closed
  offload::Workers& workers;
  const BreachMetrics& metrics;
  logging::CountedLines& failures;
};

// Whether the password is listed; nullopt when the check is off or could not be made.
store::Awaitable<std::optional<bool>> IsBreached(const BreachScreen& screen, std::string_view password);

// For a form that takes a new password, before anything is derived or
// stored: nullopt when it may be taken; else the status to show the form
// again with, its message added to errors: 200 for a listed password (under
// "password"), 503 with Retry-After while closed and unchecked.
store::Awaitable<std::optional<int>> RefuseBreached(const BreachScreen& screen, http::ResponseWriter& w,
                                                    std::string_view password, FieldErrors& errors);

}  // namespace web

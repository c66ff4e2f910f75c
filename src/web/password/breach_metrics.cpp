/*
 * Registers one counter with an outcome label and keeps a pointer to the series of each outcome,
 * so counting a check takes a switch and an increment, with no label lookup.
 */
#include "web/password/breach_metrics.hpp"

namespace web {

err::Result<std::unique_ptr<BreachMetrics>> BreachMetrics::Make(metrics::Registry& registry) {
  auto checks = registry.AddCounter("password_breach_checks_total",
                                    "Passwords checked against the breached-password range API (new ones, "
                                    "and ones that signed in), by outcome: breached, clean or unavailable "
                                    "(the API failed).",
                                    {"outcome"});
  if (!checks) return err::Fail(checks.error());
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<BreachMetrics> m(new BreachMetrics());
  // The pointers do not own the counters, which must outlive this object.
  m->breached_ = &(*checks)->With({"breached"});
  m->clean_ = &(*checks)->With({"clean"});
  m->unavailable_ = &(*checks)->With({"unavailable"});
  return m;
}

void BreachMetrics::Checked(BreachOutcome outcome) const {
  switch (outcome) {
    case BreachOutcome::kBreached:
      return breached_->Inc();
    case BreachOutcome::kClean:
      return clean_->Inc();
    case BreachOutcome::kUnavailable:
      return unavailable_->Inc();
  }
}

}  // namespace web

/*
 * Registers the billing metrics and resolves each label combination to a pointer, so that
 * recording an event is a short linear search and an update through that pointer. Make fills both
 * tables before it returns the object; the two recording methods only read them.
 */
#include "web/billing_metrics.hpp"

#include <algorithm>
#include <chrono>
#include <string>

namespace {

// A Stripe call crosses the Internet and may be tried three times.
const metrics::Bounds kStripeSeconds = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};

// Turns a code's name into a label value: "not found" would become "not_found".
std::string Snake(std::string_view words) {
  std::string out(words);
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

}  // namespace

err::Result<std::unique_ptr<BillingMetrics>> BillingMetrics::Make(
    metrics::Registry& registry, std::span<const std::string_view> webhook_types) {
  auto deliveries =
      registry.AddCounter("webhook_deliveries_total",
                          "Webhook deliveries by event type and outcome: ok (acknowledged), "
                          "refused (400: unverified or malformed), failed (5xx: to be delivered again).",
                          {"type", "outcome"});
  if (!deliveries) return err::Fail(deliveries.error());
  auto calls = registry.AddCounter("stripe_calls_total",
                                   "Stripe API calls by operation and outcome, retries included.",
                                   {"operation", "outcome"});
  if (!calls) return err::Fail(calls.error());
  auto call_seconds = registry.AddHistogram("stripe_call_duration_seconds",
                                            "Time of Stripe API calls, from the first attempt to the result.",
                                            kStripeSeconds, {"operation"});
  if (!call_seconds) return err::Fail(call_seconds.error());

  std::unique_ptr<BillingMetrics> m(new BillingMetrics());

  // Keeps a view of the type, not a copy, so the text behind webhook_types must outlive the
  // object.
  auto add_webhook = [&](std::string_view type) {
    m->webhooks_.push_back({.type = type,
                            .ok = &(*deliveries)->With({type, "ok"}),
                            .refused = &(*deliveries)->With({type, "refused"}),
                            .failed = &(*deliveries)->With({type, "failed"})});
  };
  for (std::string_view type : webhook_types) add_webhook(type);
  // Must stay last: WebhookDelivery falls back to the final entry.
  add_webhook(kOtherEventType);

  for (std::string_view operation : stripe::kOperations) {
    StripeOperation op{.name = operation, .duration = &(*call_seconds)->With({operation})};
    op.calls[0] = &(*calls)->With({operation, "ok"});
    // Slot 0 is "ok", so code n goes to slot n + 1; the loop ends with kInternal in the last slot.
    for (size_t code = 0; code + 1 < kStripeOutcomes; ++code)
      op.calls[code + 1] = &(*calls)->With({operation, Snake(err::CodeName(static_cast<err::Code>(code)))});
    m->stripe_.push_back(op);
  }
  return m;
}

// A type that matches no entry counts under "other". A status of 200 is ok, 302 and 400 are
// refused, 503 is failed.
void BillingMetrics::WebhookDelivery(std::string_view type, int status) const {
  const Webhook* webhook = &webhooks_.back();
  for (const Webhook& w : webhooks_)
    if (w.type == type) webhook = &w;
  (status < 300 ? webhook->ok : status < 500 ? webhook->refused : webhook->failed)->Inc();
}

// A report whose operation is not in the table is dropped without a record.
void BillingMetrics::StripeCall(const stripe::CallReport& report) const {
  for (const StripeOperation& op : stripe_) {
    if (op.name != report.operation) continue;
    op.duration->Observe(std::chrono::duration<double>(report.duration).count());
    // Same offset as in Make: no failure is slot 0, code 3 is slot 4.
    op.calls[report.failure ? 1 + static_cast<size_t>(*report.failure) : 0]->Inc();
    return;
  }
}

/*
 * Counts webhook deliveries and counts and times Stripe calls, through tables laid out once at
 * start-up. Make registers the metric families and fills one entry per event type and per
 * operation; after that the vectors stay as they are and only the atomic counter slots change. The
 * recording methods find their entry by a linear search, turn the result into a slot index and
 * increment, reaching the family's lock only while a slot is still empty.
 */
#include "web/subscription/billing_metrics.hpp"

#include <algorithm>
#include <chrono>
#include <string>

namespace web {

namespace {

// A Stripe call crosses the Internet and may be tried three times.
const metrics::Bounds kStripeSeconds = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};

// Turns an error code's name into a label value: "not found" becomes "not_found".
std::string Snake(std::string_view words) {
  std::string out(words);
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

// The series in slot, made through the family's lock the first time.
metrics::Counter& FirstUse(std::atomic<metrics::Counter*>& slot, metrics::Family<metrics::Counter, 2>& family,
                           const metrics::Family<metrics::Counter, 2>::Values& values) {
  // Pairs with the release store below: a thread that sees the pointer also sees the counter
  // behind it fully built.
  metrics::Counter* counter = slot.load(std::memory_order_acquire);
  if (!counter) {
    // Two threads may both get here; the family gives both the same series.
    counter = &family.With(values);
    slot.store(counter, std::memory_order_release);
  }
  return *counter;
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

  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<BillingMetrics> m(new BillingMetrics());
  m->deliveries_ = *deliveries;
  m->calls_ = *calls;
  m->stripe_outcomes_[0] = "ok";
  // Code c gets index c + 1, since 0 is "ok"; StripeCall shifts the same way. The arrays end at
  // kInternal's index, so kInternal must stay the highest code.
  for (size_t code = 0; code + 1 < kStripeOutcomes; ++code)
    m->stripe_outcomes_[code + 1] = Snake(err::CodeName(static_cast<err::Code>(code)));

  // The entry keeps a view of the type, not a copy, so the characters behind webhook_types must
  // outlive the metrics. Entries sit behind pointers because their atomics cannot be moved when
  // the vector grows.
  auto add_webhook = [&](std::string_view type) {
    auto webhook = std::make_unique<Webhook>();
    webhook->type = type;
    webhook->deliveries[0] = &(*deliveries)->With({type, kDeliveryOutcomes[0]});
    m->webhooks_.push_back(std::move(webhook));
  };
  for (std::string_view type : webhook_types) add_webhook(type);
  // Must be added last: WebhookDelivery takes the last entry as its fallback.
  add_webhook(kOtherEventType);

  for (std::string_view operation : stripe::kOperations) {
    auto op = std::make_unique<StripeOperation>();
    op->name = operation;
    op->duration = &(*call_seconds)->With({operation});
    op->calls[0] = &(*calls)->With({operation, m->stripe_outcomes_[0]});
    m->stripe_.push_back(std::move(op));
  }
  return m;
}

void BillingMetrics::WebhookDelivery(std::string_view type, int status) const {
  const Webhook* webhook = webhooks_.back().get();
  for (const auto& w : webhooks_)
    if (w->type == type) webhook = w.get();
  // 200 gives 0, 400 gives 1 and 503 gives 2; a redirect such as 302 would count as refused.
  const size_t outcome = status < 300 ? 0 : status < 500 ? 1 : 2;
  // The label is the entry's own type, not the argument, so an unknown event type cannot create a
  // new series.
  FirstUse(webhook->deliveries[outcome], *deliveries_, {webhook->type, kDeliveryOutcomes[outcome]}).Inc();
}

void BillingMetrics::StripeCall(const stripe::CallReport& report) const {
  for (const auto& op : stripe_) {
    if (op->name != report.operation) continue;
    op->duration->Observe(std::chrono::duration<double>(report.duration).count());
    // A failure whose code is 3 lands in slot 4; an operation missing from the table is not
    // recorded at all.
    const size_t outcome = report.failure ? 1 + static_cast<size_t>(*report.failure) : 0;
    FirstUse(op->calls[outcome], *calls_, {op->name, stripe_outcomes_[outcome]}).Inc();
    return;
  }
}

}  // namespace web

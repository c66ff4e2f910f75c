#pragma once
// The billing side's metrics: webhook_deliveries_total{type,outcome},
// stripe_calls_total{operation,outcome} and
// stripe_call_duration_seconds{operation}. Every series is resolved once and
// then recorded without a lock.
#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "billing/stripe_client.hpp"
#include "error/error.hpp"
#include "metrics/registry.hpp"

namespace web {

// The type label of a delivery whose event was not verified or is not handled.
inline constexpr std::string_view kOtherEventType = "other";

class BillingMetrics {
 public:
  // webhook_types: the event types the webhook handles, the only type labels
  // besides kOtherEventType.
  static err::Result<std::unique_ptr<BillingMetrics>> Make(metrics::Registry& registry,
                                                           std::span<const std::string_view> webhook_types);
  BillingMetrics(const BillingMetrics&) = delete;
  BillingMetrics& operator=(const BillingMetrics&) = delete;

  // One webhook delivery: the event's type ("" when it was not verified) and
  // the status answered: below 300 "ok", below 500 "refused", else "failed".
  void WebhookDelivery(std::string_view type, int status) const;
  // One Stripe call (the client's observer): outcome "ok" or the error's code.
  void StripeCall(const stripe::CallReport& report) const;

 private:
  BillingMetrics() = default;

  // Outcomes: "ok", then one per error code (a Stripe call) or "refused" and
  // "failed" (a delivery). The "ok" series are made at start-up, so each
  // exists at zero before its first event; the others on first use.
  static constexpr size_t kStripeOutcomes = 1 + static_cast<size_t>(err::Code::kInternal) + 1;
  static constexpr std::string_view kDeliveryOutcomes[] = {"ok", "refused", "failed"};
  struct Webhook {
    std::string_view type;
    mutable std::array<std::atomic<metrics::Counter*>, std::size(kDeliveryOutcomes)> deliveries{};
  };
  struct StripeOperation {
    std::string_view name;
    metrics::Histogram* duration = nullptr;
    mutable std::array<std::atomic<metrics::Counter*>, kStripeOutcomes> calls{};
  };

  metrics::Family<metrics::Counter, 2>* deliveries_ = nullptr;
  metrics::Family<metrics::Counter, 2>* calls_ = nullptr;
  std::array<std::string, kStripeOutcomes> stripe_outcomes_;
  std::vector<std::unique_ptr<Webhook>> webhooks_;  // the handled types, then "other"
  std::vector<std::unique_ptr<StripeOperation>> stripe_;
};

}  // namespace web

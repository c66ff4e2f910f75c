#pragma once
// The billing side's metrics: webhook_deliveries_total{type,outcome},
// stripe_calls_total{operation,outcome} and
// stripe_call_duration_seconds{operation}. Every label set is made at
// start-up (so each series exists, at zero, before its first event) and
// recorded without a lock.
#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "billing/stripe_client.hpp"
#include "error/error.hpp"
#include "metrics/registry.hpp"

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

  struct Webhook {
    std::string_view type;
    metrics::Counter* ok = nullptr;
    metrics::Counter* refused = nullptr;
    metrics::Counter* failed = nullptr;
  };
  // Outcome labels of a Stripe call: "ok", then one per error code.
  static constexpr size_t kStripeOutcomes = 1 + static_cast<size_t>(err::Code::kInternal) + 1;
  struct StripeOperation {
    std::string_view name;
    metrics::Histogram* duration = nullptr;
    std::array<metrics::Counter*, kStripeOutcomes> calls{};
  };

  std::vector<Webhook> webhooks_;  // the handled types, then "other"
  std::vector<StripeOperation> stripe_;
};

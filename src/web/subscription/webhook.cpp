// The receiver of Stripe's webhook deliveries. Every answer is a bare status:
// 200 acknowledges, 400 refuses what no retry can fix, 500 asks Stripe to
// deliver again because the failure may heal (Stripe retries for days).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "billing/event_envelope.hpp"
#include "billing/stripe_event.hpp"
#include "billing/webhook_signature.hpp"
#include "log/log.hpp"
#include "web/subscription/subscription.hpp"

namespace web {

namespace {

// Stripe's events are a few KiB; anything larger is not one of them.
constexpr std::size_t kMaxPayloadBytes = 65536;

constexpr std::string_view kCheckoutCompleted = "checkout.session.completed";
// Money at stake: each fetches its object anew, brings the subscription in
// line and mails the player once.
constexpr std::string_view kPaymentFailed = "invoice.payment_failed";
constexpr std::string_view kPaymentActionRequired = "invoice.payment_action_required";
constexpr std::string_view kTrialWillEnd = "customer.subscription.trial_will_end";
constexpr std::string_view kMailed[] = {kPaymentFailed, kPaymentActionRequired, kTrialWillEnd};

// Types acknowledged without action once their object is checked, and how
// the object is named in a decoding error.
struct AcknowledgedType {
  std::string_view type;
  std::string_view object;
};
constexpr AcknowledgedType kAcknowledged[] = {
    {"payment_intent.succeeded", "payment intent"},
    {"payment_method.attached", "payment method"},
    {"setup_intent.succeeded", "setup intent"},
};

// Types after which the subscription's status is fetched from Stripe.
constexpr std::string_view kSubscriptionLifecycle[] = {
    "customer.subscription.created", "customer.subscription.updated", "customer.subscription.deleted",
    "customer.subscription.paused",  "customer.subscription.resumed",
};

constexpr auto kHandledTypes = [] {
  std::array<std::string_view,
             1 + std::size(kSubscriptionLifecycle) + std::size(kMailed) + std::size(kAcknowledged)>
      types{};
  size_t n = 0;
  types[n++] = kCheckoutCompleted;
  for (std::string_view t : kSubscriptionLifecycle) types[n++] = t;
  for (std::string_view t : kMailed) types[n++] = t;
  for (const AcknowledgedType& a : kAcknowledged) types[n++] = a.type;
  return types;
}();

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The signature, then the event's decoding, then its API version.
// spare: the bytes readable after the payload (the body's room beyond it).
err::Result<stripe::Event> VerifiedEvent(const WebhookNeeds& needs, std::string_view payload,
                                         std::size_t spare, std::string_view signature) {
  if (auto verified = webhook::VerifySignature(payload, signature, needs.webhook_secret, UnixNow());
      !verified)
    return err::Fail(verified.error());
  // Only the handled types need their object decoded.
  auto event = stripe::DecodeEvent(payload, kHandledTypes, spare);
  if (!event) return event;
  if (auto checked = stripe::CheckAPIVersion(*event); !checked) return err::Fail(checked.error());
  return event;
}

// Decodes the event's object and acts on it; the answer's status. A decoding
// error is logged and refused before any work; the work logs its own failures.
store::Awaitable<int> Dispatch(const WebhookNeeds& needs, const stripe::Event& event) {
  auto malformed = [](const err::Error& e) {
    logging::Print("Error parsing webhook JSON: " + e.text());
    return 400;
  };
  auto answer = [](const err::Result<void>& work) {
    return work || work.error().code() != err::Code::kUnavailable ? 200 : 500;
  };
  if (event.Type == kCheckoutCompleted) {
    auto session = stripe::DecodeCheckoutSession(event.DataObject);
    if (!session) co_return malformed(session.error());
    auto handled = co_await needs.billing.handle_checkout_session_completed(*session);
    co_return answer(handled);
  }
  for (std::string_view lifecycle : kSubscriptionLifecycle) {
    if (event.Type != lifecycle) continue;
    auto id = stripe::DecodeSubscriptionID(event.DataObject);
    if (!id) co_return malformed(id.error());
    auto synced = co_await needs.billing.SyncSubscription(*id);
    co_return answer(synced);
  }
  if (event.Type == kPaymentFailed || event.Type == kPaymentActionRequired) {
    auto id = stripe::DecodeObjectID(event.DataObject, "invoice");
    if (!id) co_return malformed(id.error());
    const bool needs_confirmation = event.Type == kPaymentActionRequired;
    auto handled = co_await PaymentTrouble(needs.billing, needs.mailing, *id, needs_confirmation);
    co_return answer(handled);
  }
  if (event.Type == kTrialWillEnd) {
    auto id = stripe::DecodeSubscriptionID(event.DataObject);
    if (!id) co_return malformed(id.error());
    auto handled = co_await TrialEnding(needs.billing, needs.mailing, *id);
    co_return answer(handled);
  }
  for (const AcknowledgedType& acknowledged : kAcknowledged) {
    if (event.Type != acknowledged.type) continue;
    auto checked = stripe::CheckObject(event.DataObject, acknowledged.object);
    co_return checked ? 200 : malformed(checked.error());
  }
  logging::Print("Unhandled event type: " + event.Type);
  co_return 200;
}

}  // namespace

std::span<const std::string_view> HandledWebhookTypes() { return kHandledTypes; }

store::Awaitable<void> webhooks(const WebhookNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  auto payload = r.ReadBody(kMaxPayloadBytes);
  if (!payload) {
    logging::Print("Error reading request body: " + payload.error().text());
    needs.metrics.WebhookDelivery("", 503);
    w.WriteHeader(503);
    co_return;
  }

  auto event =
      VerifiedEvent(needs, *payload, r.body.capacity() - r.body.size(), r.headers.Get("Stripe-Signature"));
  if (!event) {
    logging::Print("Error verifying webhook signature: " + event.error().text());
    needs.metrics.WebhookDelivery("", 400);
    w.WriteHeader(400);
    co_return;
  }
  const int status = co_await Dispatch(needs, *event);
  needs.metrics.WebhookDelivery(event->Type, status);
  w.WriteHeader(status);
}

}  // namespace web

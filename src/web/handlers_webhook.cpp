// The receiver of Stripe's webhook deliveries. Every answer is a bare status.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "billing/stripe_event.hpp"
#include "billing/webhook_signature.hpp"
#include "log/log.hpp"
#include "web/handlers.hpp"

namespace {

// Stripe's events are a few KiB; anything larger is not one of them.
constexpr std::size_t kMaxPayloadBytes = 65536;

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

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The signature, then the event's decoding, then its API version.
err::Result<stripe::Event> VerifiedEvent(const App& app, std::string_view payload,
                                         std::string_view signature) {
  if (auto verified = webhook::VerifySignature(payload, signature, app.webhook_secret, UnixNow()); !verified)
    return err::Fail(verified.error());
  auto event = stripe::DecodeEvent(payload);
  if (!event) return event;
  if (auto checked = stripe::CheckAPIVersion(*event); !checked) return err::Fail(checked.error());
  return event;
}

// Acts on the event; a failure is a decoding error of its object, answered
// before any work. Failures of the work itself are logged inside and never
// change the acknowledgement.
err::Result<void> Dispatch(const App& app, const stripe::Event& event) {
  if (event.Type == "checkout.session.completed") {
    auto session = stripe::DecodeCheckoutSession(event.DataObject);
    if (!session) return err::Fail(session.error());
    (void)app.billing.handle_checkout_session_completed(*session);
    return err::Ok();
  }
  for (const AcknowledgedType& acknowledged : kAcknowledged)
    if (event.Type == acknowledged.type) return stripe::CheckObject(event.DataObject, acknowledged.object);
  logging::Print("Unhandled event type: " + event.Type);
  return err::Ok();
}

}  // namespace

void webhooks(const App& app, http::ResponseWriter& w, http::Request& r) {
  auto payload = r.ReadBody(kMaxPayloadBytes);
  if (!payload) {
    logging::Print("Error reading request body: " + payload.error().text());
    w.WriteHeader(503);
    return;
  }

  auto event = VerifiedEvent(app, *payload, r.headers.Get("Stripe-Signature"));
  if (!event) {
    logging::Print("Error verifying webhook signature: " + event.error().text());
    w.WriteHeader(400);
    return;
  }

  if (auto handled = Dispatch(app, *event); !handled) {
    logging::Print("Error parsing webhook JSON: " + handled.error().text());
    w.WriteHeader(400);
    return;
  }
  w.WriteHeader(200);
}

// The receiver of Stripe's webhook deliveries. Every answer is a bare status.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "handlers.hpp"
#include "log/log.hpp"
#include "stripe.hpp"
#include "stripe_event.hpp"
#include "webhook_signature.hpp"
#include "webhooks.hpp"

namespace {

// Stripe's events are a few KiB; anything larger is not one of them.
constexpr std::size_t kMaxPayloadBytes = 65536;

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The signature, then the event's decoding, then its API version.
std::expected<stripe::Event, err::Error> VerifiedEvent(const App& app, std::string_view payload,
                                                       std::string_view signature) {
  if (auto error = webhook::VerifySignature(payload, signature, app.webhook_secret, UnixNow()))
    return std::unexpected(error);
  auto event = stripe::DecodeEvent(payload);
  if (!event) return event;
  if (auto error = stripe::CheckAPIVersion(*event)) return std::unexpected(error);
  return event;
}

template <class T>
err::Error ErrorOf(const std::expected<T, err::Error>& decoded) {
  return decoded ? err::Error() : decoded.error();
}

}  // namespace

err::Error handle_checkout_session_completed(const App& app, const stripe::CheckoutSession& checkoutsession) {
  if (!checkoutsession.Subscription || !checkoutsession.Customer) return {};
  auto subscription = stripe::GetSubscription(*checkoutsession.Subscription);
  if (subscription.error) {
    logging::Print(subscription.error.text());
    return subscription.error;
  }
  // Insert logs its own failures; a repeated delivery is refused by the schema.
  (void)app.subscriptions.Insert(*checkoutsession.Customer, subscription.value.ID, checkoutsession.ID,
                                 subscription.value.Status);
  return {};
}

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

  // The types acted on have `data.object` decoded; only a completed checkout
  // leads to further work. A decoding failure is answered before any work.
  const std::string& type = event->Type;
  err::Error decode_error;
  if (type == "checkout.session.completed") {
    auto session = stripe::DecodeCheckoutSession(event->DataObject);
    if (session) {
      // Failures are logged inside and never change the acknowledgement.
      (void)handle_checkout_session_completed(app, *session);
    } else {
      decode_error = session.error();
    }
  } else if (type == "payment_intent.succeeded") {
    decode_error = ErrorOf(stripe::DecodePaymentIntent(event->DataObject));
  } else if (type == "payment_method.attached") {
    decode_error = ErrorOf(stripe::DecodePaymentMethod(event->DataObject));
  } else if (type == "setup_intent.succeeded") {
    decode_error = ErrorOf(stripe::DecodeSetupIntent(event->DataObject));
  } else {
    logging::Print("Unhandled event type: " + type);
  }
  if (decode_error) {
    logging::Print("Error parsing webhook JSON: " + decode_error.text());
    w.WriteHeader(400);
    return;
  }
  w.WriteHeader(200);
}

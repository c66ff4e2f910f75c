// Stripe's event decoder and the decoders of the objects under data.object,
// fed raw webhook bodies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "billing/event_envelope.hpp"
#include "billing/stripe_event.hpp"
#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto event = stripe::DecodeEvent(body);
  // The fast reading answers only for what the full decoding accepts, alike.
  if (auto envelope = stripe::ReadEventEnvelope(body)) {
    FUZZ_CHECK(event.has_value(), "the envelope accepts only what the full decoding accepts");
    FUZZ_CHECK(envelope->ID == event->ID && envelope->Type == event->Type &&
                   envelope->APIVersion == event->APIVersion,
               "the envelope reads the same members");
  }
  if (!event) {
    FUZZ_CHECK(event.error().text().starts_with("Failed to parse webhook body json: "), "one error prefix");
    return 0;
  }
  (void)stripe::CheckAPIVersion(*event);
  auto session = stripe::DecodeCheckoutSession(event->DataObject);
  if (session) {
    FUZZ_CHECK(!session->Customer || !session->Customer->empty(), "an absent customer is none, not empty");
    FUZZ_CHECK(!session->Subscription || !session->Subscription->empty(), "likewise the subscription");
  } else {
    FUZZ_CHECK(!session.error().text().empty(), "errors say something");
  }
  // Only that it returns: any object shape may be refused.
  (void)stripe::CheckObject(event->DataObject, "payment intent");
  return 0;
}

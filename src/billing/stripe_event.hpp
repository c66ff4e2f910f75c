#pragma once
// Stripe's event objects as webhook deliveries carry them, and the objects
// under their `data.object` that the site reads.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.hpp"

namespace stripe {

// Deeper JSON is refused before parsing: Stripe's objects nest a few levels,
// and a deep hostile body must not exhaust the stack.
inline constexpr std::size_t kMaxEventDepth = 64;

struct Event {
  std::string ID;
  std::string Type;
  std::string APIVersion;
  // `data.object` as received; none when `data` is absent or null.
  std::optional<nlohmann::json> DataObject;
};

// Decodes a webhook body. The error text is the decoder's: not JSON, too
// deep, a member of the wrong JSON type, or `data` without `object`.
err::Result<Event> DecodeEvent(std::string_view payload);

// Succeeds when the event was rendered with the API version the client pins.
err::Result<void> CheckAPIVersion(const Event& event);

struct CheckoutSession {
  std::string ID;
  // Ids of the session's customer and subscription, each given by Stripe as a
  // bare id or as the expanded object; none when absent, null or empty.
  std::optional<std::string> Customer;
  std::optional<std::string> Subscription;
};

// Decodes `data.object` of a completed checkout (none: `data` absent or null).
err::Result<CheckoutSession> DecodeCheckoutSession(const std::optional<nlohmann::json>& object);

// The id of the object in `data.object` of an event whose object is fetched
// anew (a subscription, an invoice): an object whose "id" is a non-empty
// text; what names the object in the error ("subscription").
err::Result<std::string> DecodeObjectID(const std::optional<nlohmann::json>& object, std::string_view what);
// DecodeObjectID of a customer.subscription.* event's subscription.
err::Result<std::string> DecodeSubscriptionID(const std::optional<nlohmann::json>& object);

// Checks that `data.object` of an event acknowledged without action is an
// object whose "id" and "object" members, when present, are texts; what names
// the object in the error ("payment intent").
err::Result<void> CheckObject(const std::optional<nlohmann::json>& object, std::string_view what);

}  // namespace stripe

#pragma once
// A fast first reading of a webhook body, for events whose object the site
// never reads: the body is checked as JSON and the event's own members read
// without building a document of it. It answers only when it is sure the
// full decoding (DecodeEvent) would accept the body and give the same id,
// type and API version; in every other case (a malformed or unusual body,
// escapes in a string, duplicate members) it gives up, and the full decoding
// decides, with its own error texts.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "billing/stripe_event.hpp"

namespace stripe {

// The event without its object (DataObject empty), or nullopt: decode in
// full. spare: bytes readable after the payload's end (a string's room
// beyond its size); with kEnvelopeSpareBytes of them the payload is read
// where it is, else from a copy.
inline constexpr std::size_t kEnvelopeSpareBytes = 64;
std::optional<Event> ReadEventEnvelope(std::string_view payload, std::size_t spare = 0);

// DecodeEvent, except that an event of a type outside object_types is read
// by ReadEventEnvelope when it can be, and then carries no DataObject.
err::Result<Event> DecodeEvent(std::string_view payload, std::span<const std::string_view> object_types,
                               std::size_t spare = 0);

}  // namespace stripe

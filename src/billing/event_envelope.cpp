#include "billing/event_envelope.hpp"

#include "billing/event_members.hpp"

#include <simdjson.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>

namespace stripe {
namespace {

namespace dom = simdjson::dom;

// Shallower than the full decoding's limit, so that whatever that refuses
// for its depth is left to it.
constexpr std::size_t kEnvelopeDepth = 32;

using Kind = JsonKind;

bool Matches(dom::element value, Kind kind) {
  switch (value.type()) {
    case dom::element_type::NULL_VALUE:
      return true;
    case dom::element_type::STRING:
      return kind == Kind::String;
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
      return kind == Kind::Integer;
    case dom::element_type::BOOL:
      return kind == Kind::Boolean;
    case dom::element_type::OBJECT:
      return kind == Kind::Object;
    default:
      return false;
  }
}

// Whether no key repeats and every listed member, where present, has its type.
bool Checked(dom::object object, std::span<const TypedMember> members) {
  std::set<std::string_view> seen;
  for (dom::key_value_pair field : object) {
    if (!seen.insert(field.key).second) return false;
    for (const TypedMember& m : members)
      if (field.key == m.name && !Matches(field.value, m.kind)) return false;
  }
  return true;
}

// Whether a \u escape appears: each backslash is found with memchr, and the
// character after it belongs to its escape (a general substring search over
// 64 KiB cost more than the HMAC).
bool HasUnicodeEscape(std::string_view payload) {
  for (size_t at = payload.find('\\'); at != std::string_view::npos; at = payload.find('\\', at + 2))
    if (at + 1 < payload.size() && payload[at + 1] == 'u') return true;
  return false;
}

std::string TextOrEmpty(dom::object object, std::string_view name) {
  std::string_view text;
  if (object.at_key(name).get_string().get(text) != simdjson::SUCCESS) return {};
  return std::string(text);
}

}  // namespace

static_assert(kEnvelopeSpareBytes >= simdjson::SIMDJSON_PADDING);

std::optional<Event> ReadEventEnvelope(std::string_view payload, std::size_t spare) {
  // An escape may stand for what the full decoding refuses (a lone
  // surrogate); leave every body with one to it.
  if (HasUnicodeEscape(payload)) return std::nullopt;
  dom::parser parser;
  if (parser.allocate(payload.size(), kEnvelopeDepth) != simdjson::SUCCESS) return std::nullopt;
  dom::object body;
  // A copy of 64 KiB costs more than the parse's own first stage.
  const bool copy = spare < kEnvelopeSpareBytes;
  if (parser.parse(payload.data(), payload.size(), copy).get_object().get(body) != simdjson::SUCCESS)
    return std::nullopt;
  if (!Checked(body, kEventMembers)) return std::nullopt;
  dom::object data;
  if (body.at_key("data").get_object().get(data) == simdjson::SUCCESS) {
    if (!Checked(data, kEventDataMembers)) return std::nullopt;
    if (data.at_key("object").error() != simdjson::SUCCESS) return std::nullopt;
  }
  return Event{TextOrEmpty(body, "id"), TextOrEmpty(body, "type"), TextOrEmpty(body, "api_version"),
               std::nullopt};
}

err::Result<Event> DecodeEvent(std::string_view payload, std::span<const std::string_view> object_types,
                               std::size_t spare) {
  if (auto envelope = ReadEventEnvelope(payload, spare);
      envelope && std::ranges::find(object_types, envelope->Type) == object_types.end())
    return std::move(*envelope);
  return DecodeEvent(payload);
}

}  // namespace stripe

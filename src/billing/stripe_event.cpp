/*
 * Turns a webhook body into an Event, then its data object into the ids the site needs.
 * DecodeEvent bounds the nesting, parses, checks member types and moves `data.object` out. The
 * caller hands that optional to a decoder, and each decoder runs CheckObject before it reads
 * anything. DecodeEvent does not compare API versions, so a caller that cares must call
 * CheckAPIVersion itself. Errors made here carry kInvalidArgument, and no state is kept between
 * calls.
 */
#include "billing/stripe_event.hpp"

#include <span>

#include "billing/event_members.hpp"
#include "billing/stripe_client.hpp"

namespace stripe {
namespace {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects in the text, strings skipped.
// Runs before the parser so that no deep structure is ever built.
std::size_t NestingDepth(std::string_view text) {
  // For {"a":[1]} the result is 2; for "[[" inside quotes it is 0. Brackets are not matched by
  // type, since malformed text is left to the parser.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // An escaped quote must not end the string, or brackets after it would be counted as
      // structure.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == '}' || c == ']') && depth > 0) {
      // A stray closer at depth 0 is ignored, because the unsigned count would wrap round.
      --depth;
    }
  }
  return deepest;
}

using Kind = JsonKind;

bool Matches(const Json& value, Kind kind) {
  switch (kind) {
    case Kind::String:
      return value.is_string();
    case Kind::Integer:
      // True for signed and unsigned integers alike; 5.0 is parsed as a float and does not match.
      return value.is_number_integer();
    case Kind::Boolean:
      return value.is_boolean();
    case Kind::Object:
      return value.is_object();
  }
  return false;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::String:
      return "a string";
    case Kind::Integer:
      return "an integer";
    case Kind::Boolean:
      return "a boolean";
    case Kind::Object:
      return "an object";
  }
  return "?";
}

using Member = TypedMember;

err::Result<void> Invalid(std::string text) {
  return err::Fail(err::Code::kInvalidArgument, std::move(text));
}

// Every listed member, when present and not null, must have its JSON type.
err::Result<void> CheckMembers(const Json& object, std::string_view what, std::span<const Member> members) {
  // Stops at the first mismatch, so the list's order decides which error is reported. On a value
  // that is not an object, find gives end() and everything passes; callers that need an object
  // must test for it.
  for (const auto& member : members) {
    const auto it = object.find(member.name);
    if (it == object.end() || it->is_null() || Matches(*it, member.kind)) continue;
    return Invalid(std::string(what) + ": member \"" + std::string(member.name) + "\" must be " +
                   KindName(member.kind) + ", not " + it->type_name());
  }
  return err::Ok();
}

// Absent, null and non-text all become "", so callers that must tell them apart check the type
// first.
std::string TextOrEmpty(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

err::Result<void> CheckObject(const std::optional<Json>& object, std::string_view what) {
  if (!object) return Invalid("event has no data object to decode as " + std::string(what));
  if (!object->is_object())
    return Invalid("cannot decode " + std::string(what) + " from JSON " + object->type_name());
  // Both members may be missing: {} passes here, and DecodeObjectID adds the stricter test for the
  // id.
  static constexpr Member kObjectMembers[] = {{"id", Kind::String}, {"object", Kind::String}};
  return CheckMembers(*object, what, kObjectMembers);
}

namespace {

// A reference to another Stripe object: its bare id, or the expanded object
// whose "id" is taken. None when absent, null or empty.
err::Result<std::optional<std::string>> Reference(const Json& session, const char* name) {
  // Success with no value differs from failure: "cus_1" and {"id":"cus_1"} both give cus_1, {}
  // gives none, and 5 is an error.
  const auto it = session.find(name);
  if (it == session.end() || it->is_null()) return std::nullopt;
  std::string id;
  if (it->is_string()) {
    id = it->get<std::string>();
  } else if (it->is_object()) {
    static constexpr Member kReferenceMembers[] = {{"id", Kind::String}};
    if (auto checked = CheckMembers(*it, std::string("checkout session ") + name, kReferenceMembers);
        !checked)
      return err::Fail(checked.error());
    id = TextOrEmpty(*it, "id");
  } else {
    return err::Fail(err::Code::kInvalidArgument, std::string("checkout session: member \"") + name +
                                                      "\" must be an id string or an object, not " +
                                                      it->type_name());
  }
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace

err::Result<Event> DecodeEvent(std::string_view payload) {
  auto failed = [](const std::string& text) {
    return err::Fail(err::Code::kInvalidArgument, "Failed to parse webhook body json: " + text);
  };
  // Exactly 64 levels pass and 65 are refused.
  if (NestingDepth(payload) > kMaxEventDepth)
    return failed("nesting deeper than " + std::to_string(kMaxEventDepth) + " levels");

  Json body;
  try {
    body = Json::parse(payload);
  } catch (const Json::exception& e) {
    return failed(e.what());
  }
  // Needed before CheckMembers, which would let [] through as an event with blank fields.
  if (!body.is_object()) return failed(std::string("event must be a JSON object, not ") + body.type_name());
  if (auto checked = CheckMembers(body, "event", kEventMembers); !checked)
    return failed(checked.error().text());

  // Missing members are no error: {} decodes to an Event with empty texts and no DataObject.
  Event event{TextOrEmpty(body, "id"), TextOrEmpty(body, "type"), TextOrEmpty(body, "api_version"),
              std::nullopt};
  const auto data = body.find("data");
  if (data != body.end() && !data->is_null()) {
    if (auto checked = CheckMembers(*data, "event data", kEventDataMembers); !checked)
      return failed(checked.error().text());
    const auto object = data->find("object");
    if (object == data->end()) return failed("event data has no \"object\" member");
    // The body is local and not read again, so the subtree is moved, not copied. A null `object`
    // is stored as a JSON null, not as none, and CheckObject refuses it later.
    event.DataObject = std::move(*object);
  }
  return event;
}

err::Result<void> CheckAPIVersion(const Event& event) {
  if (event.APIVersion == kApiVersion) return err::Ok();
  const std::string expected(kApiVersion);
  return Invalid(
      "webhook event has API version \"" + event.APIVersion + "\" but this server uses \"" + expected +
      "\"; we recommend setting up the webhook endpoint on Stripe's side with API version " + expected);
}

err::Result<CheckoutSession> DecodeCheckoutSession(const std::optional<nlohmann::json>& object) {
  // Must come first: the dereferences below need a present value that is an object.
  if (auto checked = CheckObject(object, "checkout session"); !checked) return err::Fail(checked.error());
  auto customer = Reference(*object, "customer");
  if (!customer) return err::Fail(customer.error());
  auto subscription = Reference(*object, "subscription");
  if (!subscription) return err::Fail(subscription.error());
  return CheckoutSession{TextOrEmpty(*object, "id"), std::move(*customer), std::move(*subscription)};
}

err::Result<std::string> DecodeObjectID(const std::optional<nlohmann::json>& object, std::string_view what) {
  if (auto checked = CheckObject(object, what); !checked) return err::Fail(checked.error());
  std::string id = TextOrEmpty(*object, "id");
  // CheckObject accepts an absent or null id, so both are refused here along with "".
  if (id.empty())
    return err::Fail(err::Code::kInvalidArgument, std::string(what) + ": member \"id\" is missing or empty");
  return id;
}

err::Result<std::string> DecodeSubscriptionID(const std::optional<nlohmann::json>& object) {
  return DecodeObjectID(object, "subscription");
}

}  // namespace stripe

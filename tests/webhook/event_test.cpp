// Decoding webhook bodies into events, the API-version check, and decoding
// `data.object` as the objects the receiver acts on.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "billing/event_envelope.hpp"
#include "billing/stripe_event.hpp"

namespace {

using Json = nlohmann::json;

// Wraps inner in depth arrays: Nested(2) is "[[1]]", and a depth of 0 gives inner alone.
std::string Nested(std::size_t depth, const std::string& inner = "1") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "[";
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += "]";
  return text;
}

TEST(DecodeEvent, RefusedBodies) {
  const std::string prefix = "Failed to parse webhook body json: ";
  // Under "data" and "object" two levels are already open, so Nested(64) there reaches 66 and is
  // over the limit of 64. The 60000 opening braces are bad syntax as well, yet the nesting message
  // is expected, so the depth has to be judged before a syntax error is reported.
  struct Case {
    std::string body;
    std::string detail;  // part of the text after the prefix
  } cases[] = {
      {"not json", "parse error"},
      {"", "parse error"},
      {"{\"type\":\"a\"} trailing", "parse error"},
      {"{\"type\":\"\xff\"}", "parse error"},
      {"[]", "event must be a JSON object, not array"},
      {"\"checkout.session.completed\"", "not string"},
      {"null", "not null"},
      {R"({"type":5})", "\"type\" must be a string, not number"},
      {R"({"api_version":true})", "\"api_version\" must be a string, not boolean"},
      {R"({"id":{}})", "\"id\" must be a string"},
      {R"({"created":"yesterday"})", "\"created\" must be an integer"},
      {R"({"created":1.5})", "\"created\" must be an integer"},
      {R"({"livemode":"no"})", "\"livemode\" must be a boolean"},
      {R"({"data":[]})", "\"data\" must be an object, not array"},
      {R"({"data":"x"})", "\"data\" must be an object, not string"},
      {R"({"data":{}})", "event data has no \"object\" member"},
      {R"({"data":{"previous_attributes":1,"object":{}}})", "\"previous_attributes\" must be an object"},
      {R"({"data":{"object":)" + Nested(64) + "}}", "nesting deeper than 64 levels"},
      {Nested(30000), "nesting deeper than 64 levels"},
      {std::string(60000, '{'), "nesting deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    auto event = stripe::DecodeEvent(c.body);
    // The shown body is cut to 80 characters because some cases run to tens of thousands.
    ASSERT_FALSE(event.has_value()) << c.body.substr(0, 80);
    const std::string& text = event.error().text();
    // rfind from position 0 can match only at the very start, so this tests for a leading prefix
    // without scanning the text.
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    // Searching past the prefix keeps a detail from being satisfied by the prefix's own words.
    EXPECT_NE(text.find(c.detail, prefix.size()), std::string::npos)
        << c.body.substr(0, 80) << " -> " << text;
  }
}

TEST(DecodeEvent, AcceptedBodies) {
  // Two levels from "data" and "object" plus Nested(62) make exactly 64, the deepest nesting still
  // accepted.
  struct Case {
    std::string body;
    std::string type;
    // No value means the event had no object, which a null or missing "data" also gives;
    // Json(nullptr) means that "object" was there and held null.
    std::optional<Json> object;
  } cases[] = {
      {R"({"id":"evt_1","object":"event","api_version":"2024-04-10","created":1700000000,"livemode":false,
          "pending_webhooks":1,"request":{"id":null},"type":"checkout.session.completed",
          "data":{"object":{"id":"cs_1","object":"checkout.session"},"previous_attributes":null}})",
       "checkout.session.completed", Json{{"id", "cs_1"}, {"object", "checkout.session"}}},
      {R"({"type":"x","data":null})", "x", std::nullopt},
      {R"({"type":"x"})", "x", std::nullopt},
      {R"({"type":null,"api_version":null})", "", std::nullopt},
      {R"({"type":"x","data":{"object":null}})", "x", Json(nullptr)},
      {R"({"type":"x","data":{"object":[1,2]}})", "x", Json::array({1, 2})},
      {R"({"type":"x","unknown":{"deep":[[]]}})", "x", std::nullopt},
      // Brackets inside strings are not nesting.
      {R"({"type":")" + std::string(500, '[') + R"(\"{"})", std::string(500, '[') + "\"{", std::nullopt},
      {R"({"type":"x","data":{"object":)" + Nested(62) + "}}", "x", Json::parse(Nested(62))},
  };
  for (const auto& c : cases) {
    auto event = stripe::DecodeEvent(c.body);
    ASSERT_TRUE(event.has_value()) << c.body.substr(0, 80) << " -> " << event.error().text();
    EXPECT_EQ(event->Type, c.type);
    EXPECT_EQ(event->DataObject, c.object) << c.body.substr(0, 80);
  }
}

// The fast reading of an event whose object the site never reads: it answers
// for plain bodies, alike with the full decoding, and leaves every body it
// cannot be sure of (or that the full decoding refuses) to the full decoding.
TEST(ReadEventEnvelope, AnswersOnlyWhereTheFullDecodingAgrees) {
  // The "[{" inside the description would upset a reader that counted brackets in strings.
  const std::string plain =
      R"({"id":"evt_1","object":"event","api_version":"2024-04-10","created":1700000000,"livemode":false,)"
      R"("pending_webhooks":1,"type":"customer.updated","data":{"object":{"id":"cus_1","description":"[{"}}})";
  const struct {
    const char* what;
    std::string body;
    // False does not mean the body is bad: the "deep" case with Nested(62) is valid for
    // DecodeEvent, but is left to it. The count 18446744073709551615 is the largest unsigned
    // 64-bit value and is still read.
    bool read;  // whether the envelope answers
  } cases[] = {
      {"a plain event", plain, true},
      {"no data", R"({"id":"evt_2","type":"x"})", true},
      {"null data and members", R"({"id":null,"type":"x","created":null,"data":null})", true},
      {"a big positive count", R"({"type":"x","pending_webhooks":18446744073709551615})", true},
      {"an escape", R"({"type":"x","data":{"object":{"d":"\u00e9"}}})", false},
      {"a lone surrogate", R"({"type":"x","data":{"object":{"d":"\udc00"}}})", false},
      {"other escapes", R"({"type":"x","data":{"object":{"d":"\\u\"\n"}}})", true},
      {"an escape after an escaped backslash", R"({"type":"x","data":{"object":{"d":"\\\u00e9"}}})", false},
      {"a member twice", R"({"type":"x","type":"y"})", false},
      {"a member twice in data", R"({"type":"x","data":{"object":1,"object":2}})", false},
      {"an integer beyond 64 bits", R"({"type":"x","created":123456789012345678901234567890})", false},
      {"a fraction where an integer goes", R"({"type":"x","created":1.5})", false},
      {"a number beyond double", R"({"type":"x","data":{"object":1e400}})", false},
      {"data without its object", R"({"type":"x","data":{}})", false},
      {"deep", R"({"type":"x","data":{"object":)" + Nested(62) + "}}", false},
      {"too deep", R"({"type":"x","data":{"object":)" + Nested(64) + "}}", false},
      {"not an object", "[]", false},
      {"trailing text", R"({"type":"x"} x)", false},
      {"invalid UTF-8", "{\"type\":\"\xff\"}", false},
      {"a wrong type", R"({"type":5})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto envelope = stripe::ReadEventEnvelope(c.body);
    EXPECT_EQ(envelope.has_value(), c.read);
    // Read in place, with text after the payload that would change its meaning.
    const std::string room = c.body + std::string(stripe::kEnvelopeSpareBytes, '"');
    const auto in_place = stripe::ReadEventEnvelope(std::string_view(room).substr(0, c.body.size()),
                                                    stripe::kEnvelopeSpareBytes);
    EXPECT_EQ(in_place.has_value(), c.read);
    if (!envelope) continue;
    ASSERT_TRUE(in_place);
    EXPECT_EQ(in_place->Type, envelope->Type);
    EXPECT_EQ(in_place->ID, envelope->ID);
    const auto full = stripe::DecodeEvent(c.body);
    // Whatever the envelope answers, the full decoding must accept too, with the same id, type and
    // version.
    ASSERT_TRUE(full.has_value()) << full.error().text();
    EXPECT_EQ(envelope->ID, full->ID);
    EXPECT_EQ(envelope->Type, full->Type);
    EXPECT_EQ(envelope->APIVersion, full->APIVersion);
    // The envelope leaves the object out even when the body has one, so a caller that needs it
    // must use the full decoding.
    EXPECT_FALSE(envelope->DataObject.has_value());
  }

  // Handled types are decoded in full, object and all; others only as far as the envelope.
  const std::string_view handled[] = {"checkout.session.completed"};
  // customer.updated is not in the handled list, so the body's object is left undecoded although
  // it is there.
  auto other = stripe::DecodeEvent(plain, handled);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->Type, "customer.updated");
  EXPECT_FALSE(other->DataObject.has_value());
  const std::string_view customer_updated[] = {"customer.updated"};
  // Once the type is listed, the object must equal the one from the call without a list.
  auto asked = stripe::DecodeEvent(plain, customer_updated);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->DataObject, stripe::DecodeEvent(plain)->DataObject);
  // An unhandled type does not excuse a malformed body: the envelope declines "data" without its
  // object, and the refusal must read as it does from the full decoding.
  auto refused = stripe::DecodeEvent(R"({"type":"x","data":{}})", handled);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Failed to parse webhook body json: event data has no \"object\" member");
}

TEST(CheckAPIVersion, OnlyThePinnedVersionPasses) {
  stripe::Event event;
  event.APIVersion = "2024-04-10";
  EXPECT_TRUE(stripe::CheckAPIVersion(event));

  // The match is exact: a trailing blank, a release name after the date and an empty version are
  // all refused.
  for (const char* version : {"2023-10-16", "", "2024-04-10 ", "2024-04-10.acacia"}) {
    event.APIVersion = version;
    const auto checked = stripe::CheckAPIVersion(event);
    ASSERT_FALSE(checked) << version;
    const err::Error& error = checked.error();
    // The quotes are part of the search; without them the empty version would be found in any
    // text.
    EXPECT_NE(error.text().find("\"" + std::string(version) + "\""), std::string::npos) << error.text();
    EXPECT_NE(error.text().find("2024-04-10"), std::string::npos) << error.text();
    EXPECT_NE(error.text().find("webhook endpoint"), std::string::npos) << error.text();
  }
}

// A reference may come as a plain id or as an expanded object whose "id" is taken. Null, missing
// and empty ids all end as no value, so the receiver has one case to test for.
TEST(DecodeCheckoutSession, CustomerAndSubscriptionForms) {
  struct Case {
    const char* object;
    std::optional<std::string> customer;
    std::optional<std::string> subscription;
  } cases[] = {
      {R"({"id":"cs_1","customer":"cus_1","subscription":"sub_1"})", "cus_1", "sub_1"},
      {R"({"id":"cs_1","customer":{"id":"cus_1","object":"customer","email":"a@b"},
           "subscription":{"id":"sub_1","items":{"data":[]}}})",
       "cus_1", "sub_1"},
      {R"({"id":"cs_1","customer":null,"subscription":"sub_1"})", std::nullopt, "sub_1"},
      {R"({"id":"cs_1","customer":"cus_1"})", "cus_1", std::nullopt},
      {R"({"id":"cs_1","customer":"","subscription":{"id":null}})", std::nullopt, std::nullopt},
      {R"({"id":"cs_1","customer":{},"subscription":{"id":""}})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto session = stripe::DecodeCheckoutSession(Json::parse(c.object));
    ASSERT_TRUE(session.has_value()) << c.object << " -> " << session.error().text();
    EXPECT_EQ(session->ID, "cs_1");
    EXPECT_EQ(session->Customer, c.customer) << c.object;
    EXPECT_EQ(session->Subscription, c.subscription) << c.object;
  }
}

// Each object goes through both the session decoder and CheckObject, whose messages must say what
// was wrong and name the kind of object asked for.
TEST(DecodeDataObject, RefusedObjects) {
  struct Case {
    std::optional<Json> object;
    std::string detail;
  } cases[] = {
      {std::nullopt, "no data object"},
      {Json(nullptr), "from JSON null"},
      {Json::array(), "from JSON array"},
      {Json("cs_1"), "from JSON string"},
      {Json{{"id", 5}}, "\"id\" must be a string"},
      {Json{{"object", false}}, "\"object\" must be a string"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.object ? c.object->dump() : "absent";
    auto session = stripe::DecodeCheckoutSession(c.object);
    ASSERT_FALSE(session.has_value()) << shown;
    EXPECT_NE(session.error().text().find(c.detail), std::string::npos) << session.error().text();
    EXPECT_NE(session.error().text().find("checkout session"), std::string::npos) << session.error().text();
    auto checked = stripe::CheckObject(c.object, "payment intent");
    ASSERT_FALSE(checked.has_value()) << shown;
    EXPECT_NE(checked.error().text().find(c.detail), std::string::npos) << checked.error().text();
    EXPECT_NE(checked.error().text().find("payment intent"), std::string::npos) << checked.error().text();
  }

  // A reference that is neither null, text nor an object is an error, as is an expanded object
  // whose id is a number; neither is quietly treated as missing.
  for (const char* object : {R"({"customer":5})", R"({"subscription":[]})", R"({"customer":{"id":7}})",
                             R"({"subscription":true})"}) {
    auto session = stripe::DecodeCheckoutSession(Json::parse(object));
    EXPECT_FALSE(session.has_value()) << object;
  }
}

// CheckObject demands an object, not a particular kind: an empty one and one with a null id both
// pass.
TEST(DecodeDataObject, OtherTypesTakeAnyObject) {
  const Json object{{"id", "pi_1"}, {"object", "payment_intent"}, {"amount", 500}};
  EXPECT_TRUE(stripe::CheckObject(object, "payment intent").has_value());
  EXPECT_TRUE(stripe::CheckObject(Json::object(), "payment method").has_value());
  EXPECT_TRUE(stripe::CheckObject(Json{{"id", nullptr}}, "setup intent").has_value());
}

}  // namespace

// Decoding webhook bodies into events, the API-version check, and decoding
// `data.object` as the objects the receiver acts on.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "billing/stripe_event.hpp"

namespace {

using Json = nlohmann::json;

std::string Nested(std::size_t depth, const std::string& inner = "1") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "[";
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += "]";
  return text;
}

TEST(DecodeEvent, RefusedBodies) {
  const std::string prefix = "Failed to parse webhook body json: ";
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
    ASSERT_FALSE(event.has_value()) << c.body.substr(0, 80);
    const std::string& text = event.error().text();
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_NE(text.find(c.detail, prefix.size()), std::string::npos)
        << c.body.substr(0, 80) << " -> " << text;
  }
}

TEST(DecodeEvent, AcceptedBodies) {
  struct Case {
    std::string body;
    std::string type;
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

TEST(CheckAPIVersion, OnlyThePinnedVersionPasses) {
  stripe::Event event;
  event.APIVersion = "2024-04-10";
  EXPECT_TRUE(stripe::CheckAPIVersion(event));

  for (const char* version : {"2023-10-16", "", "2024-04-10 ", "2024-04-10.acacia"}) {
    event.APIVersion = version;
    const auto checked = stripe::CheckAPIVersion(event);
    ASSERT_FALSE(checked) << version;
    const err::Error& error = checked.error();
    EXPECT_NE(error.text().find("\"" + std::string(version) + "\""), std::string::npos) << error.text();
    EXPECT_NE(error.text().find("2024-04-10"), std::string::npos) << error.text();
    EXPECT_NE(error.text().find("webhook endpoint"), std::string::npos) << error.text();
  }
}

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

  for (const char* object : {R"({"customer":5})", R"({"subscription":[]})", R"({"customer":{"id":7}})",
                             R"({"subscription":true})"}) {
    auto session = stripe::DecodeCheckoutSession(Json::parse(object));
    EXPECT_FALSE(session.has_value()) << object;
  }
}

TEST(DecodeDataObject, OtherTypesTakeAnyObject) {
  const Json object{{"id", "pi_1"}, {"object", "payment_intent"}, {"amount", 500}};
  EXPECT_TRUE(stripe::CheckObject(object, "payment intent").has_value());
  EXPECT_TRUE(stripe::CheckObject(Json::object(), "payment method").has_value());
  EXPECT_TRUE(stripe::CheckObject(Json{{"id", nullptr}}, "setup intent").has_value());
}

}  // namespace

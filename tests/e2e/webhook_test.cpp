// Stripe's webhook deliveries against the real server, PostgreSQL and the
// fake Stripe: what is recorded, what is refused, and what is logged.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"
#include "harness/world.hpp"

namespace {

using harness::World;
using Json = nlohmann::json;

// SetUp stores this as ada's stripe_id, and the events built here name it as their customer, which
// is how a delivery is tied to her account.
constexpr const char* kCustomer = "cus_webhook_e2e";

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The signed text is the timestamp, a dot and the body, so the body passed here must be byte for
// byte the one sent; callers dump the JSON once or repeat the same dump. The t in the header is
// the signed one too. With t = 100 and body {} the HMAC runs over "100.{}" and the header reads
// "t=100,v1=<hex>". The default t is evaluated at each call, not once at start-up.
std::string SignatureHeader(const std::string& body, std::int64_t t = Now(),
                            const std::string& secret = harness::kWebhookSecret) {
  return "t=" + std::to_string(t) +
         ",v1=" + crypto::EncodeHex(crypto::HmacSha256(secret, std::to_string(t) + "." + body));
}

struct Delivery {
  int status = 0;
  std::string body;
  // What the server logged for it, the request line left out.
  std::vector<std::string> lines;
};

// GoogleTest builds a new fixture object for each test, so each one gets its own World and account
// row. Within a test the rows stay until they are deleted, which is why tests that go through
// several cases clear subscriptions themselves.
class WebhookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_WORLD(world_);
    ASSERT_EQ(
        world_.db().Exec("INSERT INTO accounts (username, firstname, lastname, email, created, stripe_id) "
                         "VALUES ('ada', 'Ada', 'Lovelace', 'ada@example.com', now(), '" +
                         std::string(kCustomer) + "')"),
        "");
    // Kept as text because it is only joined into the strings compared with Row().
    account_id_ = world_.QueryValue("SELECT id FROM accounts WHERE username = 'ada'").value_or("");
  }

  // A ready "checkout.session.completed" event from the fake, whose
  // subscription the fake now knows.
  Json CheckoutEvent(const std::string& status = "active") {
    return world_.Stripe("POST", "/_test/checkout", {{"customer", kCustomer}, {"status", status}});
  }

  // Finds the lines of one delivery by position: the log is counted before the request, and
  // whatever stands after that count is taken as caused by it. Deliveries must therefore run one
  // after another; two at once would claim each other's lines.
  Delivery Deliver(const std::string& body, const std::vector<std::string>& headers,
                   const std::string& method = "POST") {
    const size_t before = world_.site().Messages().size();
    auto response = harness::Request(world_.port(), method, "/webhook", headers, body);
    Delivery d{response.status, response.body, {}};
    // One copy is taken so that the size and the elements in the loop belong to the same state of
    // the log while the server keeps running.
    const auto messages = world_.site().Messages();
    for (size_t i = before; i < messages.size(); ++i) {
      // The access line is recognised by its method and path together, so method has to be the one
      // the request was sent with, or that line would be counted among the delivery's own.
      if (messages[i].find(" - HTTP/1.1 " + method + " /webhook") == std::string::npos)
        d.lines.push_back(messages[i]);
    }
    return d;
  }

  Delivery DeliverSigned(const std::string& body, std::int64_t t = Now()) {
    return Deliver(body, {"Content-Type: application/json", "Stripe-Signature: " + SignatureHeader(body, t)});
  }

  // The fallback "?" can equal no count, so a query without a value fails the comparison instead
  // of passing for an empty table.
  std::string Rows() { return world_.QueryValue("SELECT count(*) FROM subscriptions").value_or("?"); }

  // The recorded row as "account|subscription|checkout|status".
  std::string Row() {
    // Meant for a table of one row, as the query neither filters nor orders. In SQL a NULL joined
    // with || makes the whole text NULL, so a row that reads "7|sub_x||trialing" holds an empty
    // checkout id, not a NULL one. An empty table gives "".
    return world_
        .QueryValue(
            "SELECT account_id || '|' || stripe_subscription_id || '|' || stripe_checkout_id || '|' || "
            "status "
            "FROM subscriptions")
        .value_or("");
  }

  // Counts the server's single-subscription GETs in the fake's call record. The trailing slash in
  // the prefix leaves out calls to the bare collection, and the defaults given to value() let an
  // entry without a method or path count as no match instead of throwing.
  int SubscriptionFetches() {
    int n = 0;
    for (const auto& call : world_.Stripe("GET", "/_test/calls"))
      n += call.value("method", "") == "GET" && call.value("path", "").starts_with("/v1/subscriptions/");
    return n;
  }

  World world_;
  std::string account_id_;
};

TEST_F(WebhookTest, CompletedCheckoutIsRecordedOnceWithStripesStatus) {
  // A status other than the usual "active", so that a receiver writing a fixed status would fail
  // the Row() check.
  const Json event = CheckoutEvent("trialing");
  const std::string subscription = event["data"]["object"]["subscription"];
  const std::string session = event["data"]["object"]["id"];
  const std::string body = event.dump();

  auto first = DeliverSigned(body);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "");
  // GoogleTest evaluates the streamed message only when the check fails, that is when lines is not
  // empty, so front() is not called on an empty vector. The same holds for the other checks of
  // this form.
  EXPECT_TRUE(first.lines.empty()) << first.lines.front();
  EXPECT_EQ(Row(), account_id_ + "|" + subscription + "|" + session + "|trialing");
  EXPECT_EQ(SubscriptionFetches(), 1);

  // Stripe repeats deliveries: the second is acknowledged, fetched again, and
  // refused by the table's uniqueness rule, which the store logs.
  auto replay = DeliverSigned(body);
  EXPECT_EQ(replay.status, 200);
  ASSERT_EQ(replay.lines.size(), 1u);
  EXPECT_NE(replay.lines[0].find("duplicate key"), std::string::npos) << replay.lines[0];
  EXPECT_EQ(Rows(), "1");
  // The count rises from 1 to 2 because the repeat is noticed at the insert, after the fetch, and
  // not from the event itself.
  EXPECT_EQ(SubscriptionFetches(), 2);
}

TEST_F(WebhookTest, ExpandedObjectsRecordTheSameRowAsBareIds) {
  Json event = CheckoutEvent();
  const std::string subscription = event["data"]["object"]["subscription"];
  ASSERT_EQ(DeliverSigned(event.dump()).status, 200);
  const std::string bare = Row();
  ASSERT_NE(bare, "");

  // The first row has to go: it would make the second delivery a logged duplicate, and Row() would
  // then compare the old row with itself.
  ASSERT_EQ(world_.db().Exec("DELETE FROM subscriptions"), "");
  event["data"]["object"]["customer"] = {
      {"id", kCustomer}, {"object", "customer"}, {"email", "ada@example.com"}};
  // The embedded status "stale" differs from the "active" the fake holds. Row() matching the
  // earlier row shows that the status comes from the fetch and not from the expanded object.
  event["data"]["object"]["subscription"] = {
      {"id", subscription}, {"object", "subscription"}, {"status", "stale"}};
  auto expanded = DeliverSigned(event.dump());
  EXPECT_EQ(expanded.status, 200);
  EXPECT_TRUE(expanded.lines.empty());
  EXPECT_EQ(Row(), bare);
}

TEST_F(WebhookTest, SessionWithoutCustomerOrSubscriptionIsAcknowledgedAndIgnored) {
  const Json event = CheckoutEvent();
  for (const char* member : {"customer", "subscription"}) {
    for (bool null_it : {true, false}) {
      // A fresh copy for each of the four variants, customer or subscription, null or absent, so
      // that exactly one member is changed at a time.
      Json changed = event;
      if (null_it)
        changed["data"]["object"][member] = nullptr;
      else
        changed["data"]["object"].erase(member);
      auto d = DeliverSigned(changed.dump());
      EXPECT_EQ(d.status, 200) << member;
      EXPECT_TRUE(d.lines.empty()) << member << ": " << d.lines.front();
    }
  }
  EXPECT_EQ(Rows(), "0");
  // The sessions are passed over before Stripe is asked anything.
  EXPECT_EQ(SubscriptionFetches(), 0);
}

TEST_F(WebhookTest, StripeRefusingTheFetchIsLoggedAndAcknowledged) {
  const Json event = CheckoutEvent();
  // Asking again will not bring back a missing subscription, so a 404 is acknowledged with 200,
  // unlike the 429, 500 and 503 answers in FailuresARetryCanHealAreNotAcknowledged, which have
  // Stripe deliver again.
  world_.Stripe("POST", "/_test/failures",
                {{"path", "/v1/subscriptions/*"},
                 {"status", 404},
                 {"error",
                  {{"type", "invalid_request_error"},
                   {"code", "resource_missing"},
                   {"message", "No such subscription"}}}});
  auto d = DeliverSigned(event.dump());
  EXPECT_EQ(d.status, 200);
  ASSERT_EQ(d.lines.size(), 1u);
  EXPECT_NE(d.lines[0].find("No such subscription"), std::string::npos) << d.lines[0];
  EXPECT_NE(d.lines[0].find("resource_missing"), std::string::npos) << d.lines[0];
  EXPECT_EQ(Rows(), "0");
}

// A signed subscription event of the given type whose object is the
// subscription as the fake holds it now (or an older copy, when given).
std::string LifecycleEvent(const std::string& type, const Json& subscription) {
  // The event id is the same for every call. Steps that send several of these events in a row
  // therefore also show that a later event is not dropped for carrying an id seen before.
  return Json{{"id", "evt_lifecycle"},
              {"object", "event"},
              {"api_version", "2024-04-10"},
              {"type", type},
              {"created", Now()},
              {"livemode", false},
              {"pending_webhooks", 1},
              {"data", {{"object", subscription}}}}
      .dump();
}

// Whatever order and however often Stripe delivers, the stored status is the
// one Stripe gives when asked.
TEST_F(WebhookTest, SubscriptionEventsStoreStripesCurrentStatus) {
  const Json checkout = CheckoutEvent();
  const std::string id = checkout["data"]["object"]["subscription"];
  ASSERT_EQ(DeliverSigned(checkout.dump()).status, 200);
  // Taken while the subscription is active and kept unchanged, to serve later as the outdated
  // copy.
  const Json active_copy = world_.Stripe("POST", "/_test/subscriptions",
                                         {{"id", id}, {"customer", kCustomer}, {"status", "active"}});
  const struct {
    const char* what;
    const char* type;
    const char* stripe_status;  // what Stripe holds when the event arrives; "" leaves it
    bool stale_copy;            // the event carries an older copy of the object
    const char* stored;
  } steps[] = {
      {"payment fails", "customer.subscription.updated", "past_due", false, "past_due"},
      {"paid again", "customer.subscription.updated", "active", false, "active"},
      {"unpaid", "customer.subscription.updated", "unpaid", false, "unpaid"},
      {"cancelled", "customer.subscription.deleted", "canceled", false, "canceled"},
      {"a late older event", "customer.subscription.updated", "", true, "canceled"},
      {"the same event again", "customer.subscription.deleted", "", false, "canceled"},
  };
  // The steps build on each other through the fake's state and the one stored row, so their order
  // matters. In "a late older event" the fake still holds "canceled" from the step before, the
  // event carries the active copy, and "canceled" must stay stored.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    Json subscription = active_copy;
    if (*step.stripe_status)
      subscription = world_.Stripe("POST", "/_test/subscriptions",
                                   {{"id", id}, {"customer", kCustomer}, {"status", step.stripe_status}});
    if (step.stale_copy) subscription = active_copy;
    auto d = DeliverSigned(LifecycleEvent(step.type, subscription));
    EXPECT_EQ(d.status, 200);
    EXPECT_TRUE(d.lines.empty()) << d.lines.front();
    // The checkout id from the first delivery is expected after each step: a subscription event
    // changes the status and leaves the rest of the row alone.
    EXPECT_EQ(Row(), account_id_ + "|" + id + "|" + std::string(checkout["data"]["object"]["id"]) + "|" +
                         step.stored);
  }
}

TEST_F(WebhookTest, SubscriptionEventsHealAMissedCheckoutAndPassOverForeignCustomers) {
  // Created straight in the fake with no checkout event delivered, so the subscription event has
  // to insert the row itself. No checkout session is known then, hence the empty third field in
  // the Row() check.
  const Json mine =
      world_.Stripe("POST", "/_test/subscriptions", {{"customer", kCustomer}, {"status", "trialing"}});
  auto healed = DeliverSigned(LifecycleEvent("customer.subscription.created", mine));
  EXPECT_EQ(healed.status, 200);
  EXPECT_TRUE(healed.lines.empty()) << healed.lines.front();
  EXPECT_EQ(Row(), account_id_ + "|" + std::string(mine["id"]) + "||trialing");

  // The checkout event arriving after all is a repeat: acknowledged, one row.
  const Json late =
      world_.Stripe("POST", "/_test/checkout",
                    {{"customer", kCustomer}, {"subscription", mine["id"]}, {"status", "trialing"}});
  auto repeat = DeliverSigned(late.dump());
  EXPECT_EQ(repeat.status, 200);
  EXPECT_EQ(Rows(), "1");

  // Clears ada's row so that the final count of "0" speaks for the foreign customer alone.
  ASSERT_EQ(world_.db().Exec("DELETE FROM subscriptions"), "");
  const Json foreign =
      world_.Stripe("POST", "/_test/subscriptions", {{"customer", "cus_nobody_here"}, {"status", "active"}});
  auto passed = DeliverSigned(LifecycleEvent("customer.subscription.updated", foreign));
  EXPECT_EQ(passed.status, 200);
  ASSERT_EQ(passed.lines.size(), 1u);
  EXPECT_NE(passed.lines[0].find("no account has Stripe customer \"cus_nobody_here\""), std::string::npos)
      << passed.lines[0];
  EXPECT_EQ(Rows(), "0");

  // An object without an id is refused like any other malformed object.
  auto malformed =
      DeliverSigned(LifecycleEvent("customer.subscription.updated", Json{{"object", "subscription"}}));
  EXPECT_EQ(malformed.status, 400);
  ASSERT_EQ(malformed.lines.size(), 1u);
  // rfind with position 0 can match only at the very start, so this is a test for a prefix; the
  // parser's own wording after it is left open.
  EXPECT_EQ(malformed.lines[0].rfind("Error parsing webhook JSON: ", 0), 0u) << malformed.lines[0];
}

// Failures that a later delivery can heal are answered 500 so that Stripe
// delivers again; the later delivery then records exactly once.
TEST_F(WebhookTest, FailuresARetryCanHealAreNotAcknowledged) {
  const struct {
    const char* what;
    Json stripe_failure;   // injected for every subscription fetch; null for none
    const char* breakage;  // SQL that makes the store fail; "" for none
    const char* mending;
  } cases[] = {
      {"Stripe 500", {{"path", "/v1/subscriptions/*"}, {"status", 500}}, "", ""},
      {"Stripe 429", {{"path", "/v1/subscriptions/*"}, {"status", 429}}, "", ""},
      {"Stripe 503", {{"path", "/v1/subscriptions/*"}, {"status", 503}}, "", ""},
      {"the store failing", nullptr,
       "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END "
       "$$;"
       "CREATE TRIGGER refuse BEFORE INSERT OR UPDATE ON subscriptions FOR EACH ROW EXECUTE FUNCTION "
       "refuse();",
       "DROP TRIGGER refuse ON subscriptions; DROP FUNCTION refuse();"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case ends with one recorded row, and Rows() counts the whole table, so the "0" expected
    // after the failures needs it emptied first.
    ASSERT_EQ(world_.db().Exec("DELETE FROM subscriptions"), "");
    const Json checkout = CheckoutEvent();
    // The object has an id but no status or customer. That it is answered 500 and not 400 shows
    // the id is enough to get past parsing and reach the failing step.
    const Json subscription = {{"id", checkout["data"]["object"]["subscription"]},
                               {"object", "subscription"}};
    if (!c.stripe_failure.is_null()) world_.Stripe("POST", "/_test/failures", c.stripe_failure);
    if (*c.breakage) {
      ASSERT_EQ(world_.db().Exec(c.breakage), "");
    }
    for (const std::string& body :
         {checkout.dump(), LifecycleEvent("customer.subscription.updated", subscription)}) {
      auto failed = DeliverSigned(body);
      EXPECT_EQ(failed.status, 500);
      EXPECT_EQ(failed.body, "");
      EXPECT_EQ(failed.lines.size(), 1u);
    }
    EXPECT_EQ(Rows(), "0");

    // Injected failures must be lifted before the retry, which fetches the subscription again, and
    // must not leak into the next case.
    world_.Stripe("DELETE", "/_test/failures");
    // The mending SQL drops the trigger before the function, since PostgreSQL refuses to drop a
    // function that a trigger still depends on.
    if (*c.mending) {
      ASSERT_EQ(world_.db().Exec(c.mending), "");
    }
    auto retried = DeliverSigned(checkout.dump());
    EXPECT_EQ(retried.status, 200);
    EXPECT_TRUE(retried.lines.empty()) << retried.lines.front();
    // One delivery more after the successful one, to show that a failed attempt, its retry and a
    // repeat still add up to a single row.
    auto again = DeliverSigned(checkout.dump());
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(Rows(), "1");
  }
}

// Valid JSON padded with trailing blanks to an exact size.
std::string PaddedEvent(size_t size) {
  std::string body =
      R"({"api_version":"2024-04-10","type":"payment_intent.succeeded","data":{"object":{"id":"pi_1"}}})";
  // JSON allows blanks after the value, so the padded text still parses. resize would cut the
  // event short if size were below its length; the callers ask for 64 KiB and more.
  body.resize(size, ' ');
  return body;
}

// Compared as a whole vector, which checks the text and that nothing else was logged.
const std::vector<std::string> kTooLarge{"Error reading request body: http: request body too large"};

TEST_F(WebhookTest, BodyLimit) {
  // The limit is inclusive: 65536 bytes (64 * 1024) pass and 65537 are refused. Both bodies are
  // signed over their padded bytes, so size is the only thing that tells them apart.
  auto at_limit = DeliverSigned(PaddedEvent(65536));
  EXPECT_EQ(at_limit.status, 200);
  EXPECT_TRUE(at_limit.lines.empty()) << at_limit.lines.front();

  auto over = DeliverSigned(PaddedEvent(65537));
  EXPECT_EQ(over.status, 503);
  EXPECT_EQ(over.body, "");
  EXPECT_EQ(over.lines, kTooLarge);
}

// A body beyond what the server buffers at all reaches the receiver as too
// large, and gets the same answer.
TEST_F(WebhookTest, BodyBeyondTheServersBuffer) {
  // 2 << 20 is 2097152 bytes, 32 times the limit tested above.
  auto over = DeliverSigned(PaddedEvent(size_t{2} << 20));
  EXPECT_EQ(over.status, 503);
  EXPECT_EQ(over.body, "");
  EXPECT_EQ(over.lines, kTooLarge);
}

// The receiver over HTTP: how each outcome is answered and logged. The
// signature and decoding rules themselves are the unit tables in
// tests/webhook; every failed verification takes the same path here, so one
// row stands for them all.
TEST_F(WebhookTest, RefusedAndUnhandledDeliveries) {
  const Json checkout = CheckoutEvent();
  const std::string body = checkout.dump();
  Json no_object = checkout;
  no_object["data"]["object"] = nullptr;
  const std::string setup_without_data = R"({"api_version":"2024-04-10","type":"setup_intent.succeeded"})";
  const std::string invoice =
      R"({"api_version":"2024-04-10","type":"invoice.paid","data":{"object":{"id":"in_1"}}})";

  // An empty line_prefix marks the case that must succeed quietly and record a row; with a prefix,
  // exactly one line is logged and nothing is stored, even where the status is 200, as for the
  // unhandled type.
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    int status;
    std::string line_prefix;  // the one line logged starts with this
  } cases[] = {
      {"lower-case header name", body, {"stripe-signature: " + SignatureHeader(body)}, 200, ""},
      {"signed with another secret",
       body,
       {"Stripe-Signature: " + SignatureHeader(body, Now(), "whsec_other")},
       400,
       "Error verifying webhook signature: webhook had no valid signature"},
      {"checkout with null object",
       no_object.dump(),
       {"Stripe-Signature: " + SignatureHeader(no_object.dump())},
       400,
       "Error parsing webhook JSON: "},
      {"setup intent without data",
       setup_without_data,
       {"Stripe-Signature: " + SignatureHeader(setup_without_data)},
       400,
       "Error parsing webhook JSON: "},
      {"unhandled type",
       invoice,
       {"Stripe-Signature: " + SignatureHeader(invoice)},
       200,
       "Unhandled event type: invoice.paid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves a row behind, which would spoil the count of "0" expected by those
    // after it.
    ASSERT_EQ(world_.db().Exec("DELETE FROM subscriptions"), "");
    auto d = Deliver(c.body, c.headers);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.body, "");
    if (c.line_prefix.empty()) {
      EXPECT_TRUE(d.lines.empty()) << d.lines.front();
      EXPECT_EQ(Rows(), "1");
    } else {
      ASSERT_EQ(d.lines.size(), 1u);
      EXPECT_EQ(d.lines[0].rfind(c.line_prefix, 0), 0u) << d.lines[0];
      EXPECT_EQ(Rows(), "0");
    }
  }
}

// A plain TEST with its own World, because the fixture's world_ is built with the default
// settings.
TEST(WebhookWithoutSecret, EveryDeliveryIsRefusedAndTheSiteStillServes) {
  World world(std::map<std::string, std::optional<std::string>>{{"STRIPE_WEBHOOK_SECRET", ""}});
  REQUIRE_WORLD(world);
  const std::string body = R"({"api_version":"2024-04-10","type":"customer.created","data":{"object":{}}})";
  // Signed with the empty key, which anybody could do.
  auto response = harness::Request(world.port(), "POST", "/webhook",
                                   {"Stripe-Signature: " + SignatureHeader(body, Now(), "")}, body);
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, "");
  // The log line may arrive after the response does, so it is awaited before Messages() is read;
  // otherwise the count below could come out as 0.
  ASSERT_TRUE(world.site().process().WaitForLine("Error verifying webhook signature: "));
  int refusals = 0;
  for (const auto& m : world.site().Messages()) {
    // Start-up and request lines are in the same log, so only the refusals are counted and checked
    // for their reason.
    if (!m.starts_with("Error verifying webhook signature: ")) continue;
    ++refusals;
    EXPECT_NE(m.find("no webhook signing secret is configured"), std::string::npos) << m;
  }
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(harness::Get(world.port(), "/login").status, 200);
}

}  // namespace

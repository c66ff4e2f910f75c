// The Stripe client against the fake Stripe over real HTTP on loopback.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <thread>

#include "fake_stripe_fixture.hpp"

namespace {

using nlohmann::json;

// The one recorded call, after checking the headers every Stripe call carries.
json OnlyCall(const json& calls) {
  EXPECT_EQ(calls.size(), 1u) << calls.dump();
  if (calls.size() != 1) return json::object();
  const json& call = calls[0];
  EXPECT_EQ(call["headers"].value("authorization", ""), std::string("Bearer ") + kTestKey);
  EXPECT_EQ(call["headers"].value("stripe-version", ""), "2024-04-10");
  EXPECT_EQ(call["headers"].value("content-type", ""), "application/x-www-form-urlencoded");
  return call;
}

TEST_F(FakeStripeTest, RequestsCarryTheDocumentedShape) {
  auto customer = stripe::CreateCustomer("Ann Lee", "ann+1@example.com");
  ASSERT_FALSE(customer.error) << customer.error.text();
  json call = OnlyCall(Calls());
  EXPECT_EQ(call["method"], "POST");
  EXPECT_EQ(call["path"], "/v1/customers");
  EXPECT_EQ(call["body"], "name=Ann+Lee&email=ann%2B1%40example.com");
  EXPECT_FALSE(call["headers"].value("idempotency-key", "").empty());
  const std::string id = customer.value.ID;

  struct Case {
    const char* what;
    std::function<err::Error()> run;
    std::string method, path, body;
    bool idempotency_key;
  };
  const std::vector<Case> cases = {
      {"empty texts are sent as empty values", [] { return stripe::CreateCustomer("", "").error; }, "POST",
       "/v1/customers", "name=&email=", true},
      {"nested keys keep literal brackets", [&] { return stripe::CreateCustomerSession(id).error; }, "POST",
       "/v1/customer_sessions", "customer=" + id + "&components[pricing_table][enabled]=true", true},
      {"the return URL is form-escaped",
       [&] { return stripe::CreateBillingPortalSession(id, "http://localhost:4000/account?a=1&b=2").error; },
       "POST", "/v1/billing_portal/sessions",
       "customer=" + id + "&return_url=http%3A%2F%2Flocalhost%3A4000%2Faccount%3Fa%3D1%26b%3D2", true},
      {"an id in the path is escaped as a query component",
       [] { return stripe::GetSubscription("sub a/b?c&d%").error; }, "GET",
       "/v1/subscriptions/sub+a%2Fb%3Fc%26d%25", "", false},
      {"delete sends no body", [&] { return stripe::DeleteCustomer(id); }, "DELETE", "/v1/customers/" + id,
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Control("DELETE", "/_test/calls");
    c.run();
    call = OnlyCall(Calls());
    EXPECT_EQ(call["method"], c.method);
    EXPECT_EQ(call["path"], c.path);
    EXPECT_EQ(call["body"], c.body);
    EXPECT_EQ(call["headers"].contains("idempotency-key"), c.idempotency_key);
  }
}

TEST_F(FakeStripeTest, ABaseWithATrailingSlashGivesCleanPaths) {
  stripe::Configure(kTestKey, base_ + "/");
  ASSERT_FALSE(stripe::CreateCustomer("a", "b").error);
  EXPECT_EQ(Calls()[0]["path"], "/v1/customers");
}

TEST_F(FakeStripeTest, OperationsReadTheirResults) {
  auto customer = stripe::CreateCustomer("Bo", "bo@example.com");
  ASSERT_FALSE(customer.error) << customer.error.text();
  EXPECT_TRUE(customer.value.ID.starts_with("cus_"));
  EXPECT_EQ(Control("GET", "/_test/customers")[customer.value.ID]["email"], "bo@example.com");

  auto session = stripe::CreateCustomerSession(customer.value.ID);
  ASSERT_FALSE(session.error) << session.error.text();
  EXPECT_TRUE(session.value.ClientSecret.starts_with("cuss_secret_"));

  auto portal = stripe::CreateBillingPortalSession(customer.value.ID, "http://site.test/account?x=<1>");
  ASSERT_FALSE(portal.error) << portal.error.text();
  ASSERT_TRUE(portal.value.URL.starts_with(base_ + "/portal/bps_")) << portal.value.URL;
  auto page = http_.Do({"GET", portal.value.URL, {}, ""});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("href=\"http://site.test/account?x=&lt;1&gt;\""), std::string::npos)
      << page->body;

  Control("POST", "/_test/subscriptions",
          {{"id", "sub_trial"}, {"customer", customer.value.ID}, {"status", "trialing"}});
  auto subscription = stripe::GetSubscription("sub_trial");
  ASSERT_FALSE(subscription.error) << subscription.error.text();
  EXPECT_EQ(subscription.value.ID, "sub_trial");
  EXPECT_EQ(subscription.value.Status, "trialing");

  EXPECT_FALSE(stripe::DeleteCustomer(customer.value.ID));
  EXPECT_EQ(Control("GET", "/_test/customers").size(), 0u);
  EXPECT_EQ(stripe::DeleteCustomer(customer.value.ID).text(),
            R"({"code":"resource_missing","message":"No such customer: ')" + customer.value.ID +
                R"('","type":"invalid_request_error"})");
}

TEST_F(FakeStripeTest, StripeErrorObjectsBecomeCompactJsonTexts) {
  auto missing = stripe::GetSubscription("sub a/b");
  EXPECT_EQ(
      missing.error.text(),
      R"({"code":"resource_missing","message":"No such subscription: 'sub a/b'","type":"invalid_request_error"})");
  EXPECT_EQ(missing.value.ID, "");
  EXPECT_EQ(missing.value.Status, "");

  Fail({{"path", "/v1/customer_sessions"},
        {"status", 402},
        {"count", 1},
        {"error",
         {{"type", "card_error"},
          {"message", "Your card was declined."},
          {"code", "card_declined"},
          {"decline_code", "generic_decline"}}}});
  auto session = stripe::CreateCustomerSession("cus_any");
  EXPECT_EQ(
      session.error.text(),
      R"({"code":"card_declined","decline_code":"generic_decline","message":"Your card was declined.","type":"card_error"})");
  EXPECT_EQ(session.value.ClientSecret, "");
}

TEST_F(FakeStripeTest, TheSecretKeyNeverAppearsInAnError) {
  const std::string wrong = "sk_test_WrongKeyThatMustStaySecret";
  stripe::Configure(wrong, base_);
  auto customer = stripe::CreateCustomer("a", "b");
  ASSERT_TRUE(customer.error);
  EXPECT_NE(customer.error.text().find("api_key_invalid"), std::string::npos) << customer.error.text();
  EXPECT_EQ(customer.error.text().find(wrong), std::string::npos);
  EXPECT_EQ(customer.value.ID, "");
}

// Every operation, reduced to its error and whether its result is all empty.
struct Outcome {
  err::Error error;
  bool empty;
};
const std::vector<std::pair<const char*, std::function<Outcome()>>> kAllOperations = {
    {"CreateCustomer",
     [] {
       auto r = stripe::CreateCustomer("n", "e");
       return Outcome{r.error, r.value.ID.empty()};
     }},
    {"DeleteCustomer",
     [] {
       return Outcome{stripe::DeleteCustomer("cus_x"), true};
     }},
    {"CreateCustomerSession",
     [] {
       auto r = stripe::CreateCustomerSession("cus_x");
       return Outcome{r.error, r.value.ClientSecret.empty()};
     }},
    {"CreateBillingPortalSession",
     [] {
       auto r = stripe::CreateBillingPortalSession("cus_x", "http://r");
       return Outcome{r.error, r.value.URL.empty()};
     }},
    {"GetSubscription",
     [] {
       auto r = stripe::GetSubscription("sub_x");
       return Outcome{r.error, r.value.ID.empty() && r.value.Status.empty()};
     }},
};

TEST(StripeTransport, AClosedPortGivesCurlsMessageAndEmptyResults) {
  // A port that was just free and now has no listener.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  stripe::Configure(kTestKey, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

  for (const auto& [name, run] : kAllOperations) {
    SCOPED_TRACE(name);
    const Outcome outcome = run();
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error.text().find("onnect"), std::string::npos) << outcome.error.text();
    EXPECT_EQ(outcome.error.text().find(kTestKey), std::string::npos);
    EXPECT_TRUE(outcome.empty);
  }
}

TEST_F(FakeStripeTest, AnswersOfTheWrongShapeGiveClearErrorsAndEmptyResults) {
  const struct {
    int status;
    const char* raw;
    const char* error;
  } cases[] = {
      {400, "<html>Bad request</html>", "stripe: answer with status 400 carries no Stripe error object"},
      {404, R"({"error":"a text, not an object"})",
       "stripe: answer with status 404 carries no Stripe error object"},
      {200, "<html>It works!</html>", "stripe: answer is not a JSON object"},
      {200, "[1,2,3]", "stripe: answer is not a JSON object"},
  };
  for (const auto& c : cases) {
    for (const auto& [name, run] : kAllOperations) {
      SCOPED_TRACE(std::string(name) + " answered " + c.raw);
      Fail({{"path", "/v1/*"}, {"status", c.status}, {"raw", c.raw}, {"count", 1}});
      const Outcome outcome = run();
      EXPECT_EQ(outcome.error.text(), c.error);
      EXPECT_TRUE(outcome.empty);
    }
  }
  // A member of the wrong type is as bad as a missing one.
  Fail({{"path", "/v1/subscriptions/*"},
        {"status", 200},
        {"raw", R"({"id":"sub_1","status":7})"},
        {"count", 1}});
  auto subscription = stripe::GetSubscription("sub_1");
  EXPECT_EQ(subscription.error.text(), R"(stripe: answer has no text member "status")");
  EXPECT_TRUE(subscription.value.ID.empty());
}

TEST_F(FakeStripeTest, OnlyRepeatableRequestsAreRetried) {
  Control("POST", "/_test/subscriptions", {{"id", "sub_1"}, {"customer", "cus_1"}});
  Fail({{"method", "GET"}, {"path", "/v1/subscriptions/sub_1"}, {"status", 500}, {"count", 1}});
  auto subscription = stripe::GetSubscription("sub_1");
  EXPECT_FALSE(subscription.error) << subscription.error.text();
  EXPECT_EQ(subscription.value.Status, "active");
  EXPECT_EQ(Calls().size(), 2u);

  // A POST is repeated under the same idempotency key, so Stripe creates one customer.
  Control("DELETE", "/_test/calls");
  Fail({{"path", "/v1/customers"}, {"status", 503}, {"count", 1}});
  auto customer = stripe::CreateCustomer("Cy", "cy@example.com");
  EXPECT_FALSE(customer.error) << customer.error.text();
  json calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["headers"]["idempotency-key"], calls[1]["headers"]["idempotency-key"]);
  EXPECT_EQ(Control("GET", "/_test/customers").size(), 1u);

  // Attempts are few: a call that keeps failing gives up with Stripe's error.
  Control("DELETE", "/_test/calls");
  Fail({{"path", "/v1/customer_sessions"},
        {"status", 500},
        {"error", {{"type", "api_error"}, {"message", "down"}}}});
  auto session = stripe::CreateCustomerSession(customer.value.ID);
  EXPECT_EQ(session.error.text(), R"({"message":"down","type":"api_error"})");
  EXPECT_EQ(Calls().size(), 3u);
  Control("DELETE", "/_test/failures");

  // A client error is final, and a DELETE carries no key that would make a repeat safe.
  const std::pair<std::string, std::function<Outcome()>> final_calls[] = {
      {"POST",
       [] {
         auto r = stripe::CreateCustomer("a", "b");
         return Outcome{r.error, r.value.ID.empty()};
       }},
      {"DELETE",
       [&] {
         return Outcome{stripe::DeleteCustomer(customer.value.ID), true};
       }},
  };
  for (const auto& [method, run] : final_calls) {
    SCOPED_TRACE(method);
    Control("DELETE", "/_test/calls");
    Fail({{"method", method},
          {"path", "/v1/customers*"},
          {"status", method == "POST" ? 400 : 500},
          {"count", 1}});
    EXPECT_TRUE(run().error);
    EXPECT_EQ(Calls().size(), 1u);
  }
}

TEST_F(FakeStripeTest, ConcurrentCallsShareTheClient) {
  constexpr int kThreads = 4, kCalls = 8;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ids] {
      for (int i = 0; i < kCalls; ++i) {
        auto customer = stripe::CreateCustomer("user" + std::to_string(t), "u@example.com");
        ids[t].push_back(customer.error ? "error: " + customer.error.text() : customer.value.ID);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> unique;
  for (const auto& list : ids) {
    for (const auto& id : list) {
      EXPECT_TRUE(id.starts_with("cus_")) << id;
      unique.insert(id);
    }
  }
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kCalls));
  EXPECT_EQ(Control("GET", "/_test/customers").size(), static_cast<size_t>(kThreads * kCalls));
}

}  // namespace

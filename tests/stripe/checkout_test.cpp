// The fake Stripe's pricing table and checkout, as a browser uses them: the
// script, "Subscribe" with a customer session's client secret, the card form
// and "Pay", whose event reaches the site's webhook signed.
#include <chrono>
#include <string>

#include "billing/webhook_signature.hpp"
#include "fake_stripe_fixture.hpp"

namespace {

using nlohmann::json;

constexpr const char* kSecret = "whsec_checkout";
constexpr const char* kReturn = "http://site.test/account";

const std::vector<httpclient::Header> kForm = {{"Content-Type", "application/x-www-form-urlencoded"}};

// Unix time in seconds, the current time handed to the signature check.
long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A second fake stands in for the site: it records the webhook deliveries.
class CheckoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The site has to start first: its port is picked at start (port 0), and the webhook address
    // given to the fake below contains it.
    ASSERT_TRUE(site_.Start().has_value());
    fake_ = std::make_unique<fakestripe::Server>(fakestripe::Options{.host = "127.0.0.1",
                                                                     .port = 0,
                                                                     .key = kTestKey,
                                                                     .webhook_url = SiteBase() + "/webhook",
                                                                     .webhook_secret = kSecret,
                                                                     .success_url = kReturn});
    ASSERT_TRUE(fake_->Start().has_value());
    base_ = "http://" + fake_->Address();
    client_ = FakeStripeTest::Client(base_);
    auto customer = client_->CreateCustomer("Ada", "ada@example.com");
    ASSERT_TRUE(customer) << customer.error().text();
    customer_ = customer->ID;
  }

  std::string SiteBase() const { return "http://" + site_.Address(); }

  // Redirects are not followed, so tests see the 303 and its Location themselves. If the request
  // fails, an empty response is returned and the test goes on to its own checks.
  httpclient::Response Post(const std::string& path, const std::string& form) {
    auto answer = http_.Do({"POST", base_ + path, kForm, form});
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : httpclient::Response{};
  }

  json Get(const std::string& url) {
    auto answer = http_.Do({"GET", url, {}, ""});
    EXPECT_TRUE(answer && answer->status == 200);
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // throwing.
    return answer ? json::parse(answer->body, nullptr, false) : json();
  }

  std::vector<json> Deliveries() {
    std::vector<json> out;
    // The site's call list is not limited to webhooks, so deliveries are picked out by path.
    for (const json& call : Get(SiteBase() + "/_test/calls"))
      if (call["path"] == "/webhook") out.push_back(call);
    return out;
  }

  // The subscriptions the fake holds for the customer.
  std::vector<json> SubscriptionsOf(const std::string& customer) {
    std::vector<json> out;
    const json all = Get(base_ + "/_test/subscriptions");
    // The fake answers with an object keyed by subscription id, hence items() and the unused key.
    for (const auto& [id, subscription] : all.items())
      if (subscription["customer"] == customer) out.push_back(subscription);
    return out;
  }

  // Starts a checkout of the plan with the client secret; gives its page's path.
  std::string StartCheckout(const std::string& secret, const std::string& price = "price_monthly") {
    // Values are put into the form as they are, so they must not contain characters that form
    // encoding would change, such as & or +.
    const auto answer = Post("/checkout", "client_secret=" + secret + "&price=" + price);
    EXPECT_EQ(answer.status, 303) << answer.body;
    return std::string(answer.HeaderValue("location"));
  }

  // Declared before fake_, so it is destroyed after it: the receiver of the webhooks outlives
  // their sender.
  fakestripe::Server site_{fakestripe::Options{.host = "127.0.0.1", .port = 0}};
  std::unique_ptr<fakestripe::Server> fake_;
  httpclient::Client http_;
  std::string base_;
  std::unique_ptr<stripe::Client> client_;
  std::string customer_;
};

TEST_F(CheckoutTest, ThePricingTableScriptDefinesTheElementWithItsPlans) {
  auto script = http_.Do({"GET", base_ + "/v3/pricing-table.js", {}, ""});
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->status, 200);
  EXPECT_TRUE(script->HeaderValue("content-type").starts_with("text/javascript"));
  // The last part is the full checkout address with this server's port. The script runs in a page
  // of another site, where a relative path would lead to that site instead.
  const std::string parts[] = {"customElements.define('stripe-pricing-table'",
                               "customer-session-client-secret",
                               "\"price_monthly\"",
                               "\"price_yearly\"",
                               "'Subscribe'",
                               "\"" + base_ + "/checkout\""};
  for (const std::string& part : parts) EXPECT_NE(script->body.find(part), std::string::npos) << part;
}

TEST_F(CheckoutTest, PayMakesOneActiveSubscriptionAndDeliversOneSignedEvent) {
  auto secret = client_->CreateCustomerSession(customer_);
  ASSERT_TRUE(secret) << secret.error().text();
  // The yearly plan is chosen over the helper's default, so the plan line checked below proves
  // that the posted price was used.
  const std::string page = StartCheckout(secret->ClientSecret, "price_yearly");
  ASSERT_TRUE(page.starts_with("/checkout/cs_test_")) << page;
  auto form = http_.Do({"GET", base_ + page, {}, ""});
  ASSERT_TRUE(form && form->status == 200);
  EXPECT_NE(form->body.find("<p id=\"plan\">Yearly, $50.00 per year</p>"), std::string::npos) << form->body;
  EXPECT_NE(form->body.find("ada@example.com"), std::string::npos);
  EXPECT_NE(form->body.find("action=\"" + page + "/pay\""), std::string::npos) << form->body;

  // A card form that is not filled in takes nothing.
  for (const std::string bad :
       {"number=4242&expiry=12%2F34&cvc=123", "number=4242x42424242424242&expiry=1&cvc=1",
        "number=4242424242424242&expiry=&cvc=123"}) {
    // In turn: a number that is too short, a number with a letter in it, and an empty expiry. Each
    // gets the form page back with a notice, and the checkout stays open for the valid payment
    // that follows.
    const auto refused = Post(page + "/pay", bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_NE(refused.body.find("id=\"notice\""), std::string::npos) << bad;
  }
  EXPECT_TRUE(SubscriptionsOf(customer_).empty());
  EXPECT_TRUE(Deliveries().empty());

  // "Pay", and "Pay" again (a second click, the back button): one subscription, one event.
  for (int click = 0; click < 2; ++click) {
    // In form encoding + is a space and %2F a slash, so the fields arrive as "4000 0566 5566 5556"
    // and "12 / 34". Spaces typed between the digits are therefore accepted.
    const auto paid = Post(page + "/pay", "number=4000+0566+5566+5556&expiry=12+%2F+34&cvc=123");
    EXPECT_EQ(paid.status, 303) << paid.body;
    // The second click gets the same redirect as the first, so a customer who pays twice still
    // lands on the account page.
    EXPECT_EQ(paid.HeaderValue("location"), kReturn);
  }
  const auto subscriptions = SubscriptionsOf(customer_);
  ASSERT_EQ(subscriptions.size(), 1u);
  EXPECT_EQ(subscriptions[0]["status"], "active");

  // Nothing waits here, so the event must already have reached the site once the payments are
  // answered.
  const auto deliveries = Deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  // The body is kept as the exact text received, because the signature covers those bytes; parsing
  // and dumping it again could change them.
  const std::string body = deliveries[0]["body"];
  EXPECT_TRUE(
      webhook::VerifySignature(body, deliveries[0]["headers"].value("stripe-signature", ""), kSecret, Now())
          .has_value());
  const json event = json::parse(body, nullptr, false);
  EXPECT_EQ(event["type"], "checkout.session.completed");
  const json& session = event["data"]["object"];
  // The last part of the page's path is the checkout session's id, which ties the event to this
  // very checkout. The checks below tie it to the customer and the subscription that was made.
  EXPECT_EQ(page, "/checkout/" + session.value("id", ""));
  EXPECT_EQ(session["customer"], customer_);
  EXPECT_EQ(session["subscription"], subscriptions[0]["id"]);
  EXPECT_EQ(session["status"], "complete");
}

TEST_F(CheckoutTest, SubscribeWithoutALiveCustomerSessionStartsNoCheckout) {
  auto secret = client_->CreateCustomerSession(customer_);
  // This customer exists only to be deleted. Its session is opened first, because the case needs a
  // secret that was really issued but whose customer is gone.
  auto gone = client_->CreateCustomer("Bo", "bo@example.com");
  ASSERT_TRUE(secret && gone);
  auto gone_secret = client_->CreateCustomerSession(gone->ID);
  ASSERT_TRUE(gone_secret && client_->DeleteCustomer(gone->ID));
  // The secret is looked up first, then its customer, then the price, and each has its own
  // message. The last case uses a live secret, so only the price can be wrong, and it gives 400
  // instead of 404.
  const struct {
    std::string form;
    long status;
    std::string message;
  } cases[] = {
      {"client_secret=cuss_secret_wrong&price=price_monthly", 404, "No such customer session."},
      // The page of a customer whose session could not be opened has no secret.
      {"client_secret=&price=price_monthly", 404, "No such customer session."},
      {"price=price_monthly", 404, "No such customer session."},
      {"client_secret=" + gone_secret->ClientSecret + "&price=price_monthly", 404, "No such customer."},
      {"client_secret=" + secret->ClientSecret + "&price=price_free", 400, "No such price."},
  };
  for (const auto& c : cases) {
    const auto answer = Post("/checkout", c.form);
    EXPECT_EQ(answer.status, c.status) << c.form;
    EXPECT_NE(answer.body.find("<p id=\"message\">" + c.message + "</p>"), std::string::npos) << answer.body;
    // No Location header means that the browser is not sent on to a checkout page.
    EXPECT_EQ(answer.HeaderValue("location"), "") << c.form;
  }
  // Paying needs a checkout that was started; an id made up by hand is not found.
  EXPECT_EQ(
      http_.Do({"POST", base_ + "/checkout/cs_test_none/pay", kForm, "number=4242424242424242"})->status,
      404);
  // The whole list is checked, not just one customer's, so a subscription made for anyone by these
  // requests would show.
  EXPECT_TRUE(Get(base_ + "/_test/subscriptions").empty());
  EXPECT_TRUE(Deliveries().empty());
}

}  // namespace

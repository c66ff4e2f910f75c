// The subscription page, the billing portal and a whole purchase, against the
// real server, PostgreSQL and the fake Stripe.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <regex>
#include <thread>
#include <vector>

#include "harness/world.hpp"

namespace {

using harness::World;

// Gives the HMAC-SHA256 of data under key as lowercase hex, two characters a byte, so 64 in all.
// Deliver puts the result in the signature header.
std::string HexHmac(const std::string& key, const std::string& data) {
  // SHA-256 digests are 32 bytes long. HMAC writes the digest here and its length into len, which
  // bounds the loop below.
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // The high four bits go first: a byte of 0xa7 gives index 10, 'a', and then index 7, '7'.
    out.push_back(kHex[mac[i] >> 4]);
    out.push_back(kHex[mac[i] & 15]);
  }
  return out;
}

// Posts an event signed the way Stripe signs one: the MAC covers the timestamp, a dot and the
// body. The same t has to stand in the header and in the signed text, and the body must be sent
// byte for byte as it was signed, or the signature no longer matches.
harness::Response Deliver(World& w, const std::string& body) {
  std::string t = std::to_string(std::time(nullptr));
  return harness::Request(
      w.port(), "POST", "/webhook",
      {"Content-Type: application/json",
       "Stripe-Signature: t=" + t + ",v1=" + HexHmac(harness::kWebhookSecret, t + "." + body)},
      body);
}

// Registers and logs in; gives the cookie and the account's Stripe customer id.
std::pair<std::string, std::string> SignedInCustomer(World& w, const std::string& name) {
  // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value and so
  // can't be used in a function that returns one.
  EXPECT_EQ(w.Register(name, "password1").status, 303);
  std::string customer =
      w.QueryValue("SELECT stripe_id FROM accounts WHERE username = '" + name + "'").value_or("");
  return {w.Login(name, "password1"), customer};
}

TEST(Billing, PurchaseTurnsTheHomePageActive) {
  World w;
  REQUIRE_WORLD(w);
  auto [cookie, customer] = SignedInCustomer(w, "frank");
  ASSERT_FALSE(cookie.empty());
  // rfind with position 0 can match only at the very start, which makes it a prefix test.
  ASSERT_EQ(customer.rfind("cus_", 0), 0u);

  auto page = w.GetAs(cookie, "/subscribe");
  EXPECT_EQ(page.status, 200);
  std::smatch m;
  // The pattern wants at least one character between the quotes, so a page without a session
  // secret stops the test here.
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex("customer-session-client-secret=\"([^\"]+)\"")))
      << page.body;
  std::string secret = m[1];
  EXPECT_FALSE(secret.empty());
  auto calls = w.Stripe("GET", "/_test/calls");
  bool asked = false;  // nested keys travel with literal brackets
  // The whole body is compared, so the order of the parameters counts, and an added parameter
  // would fail the test as well.
  for (const auto& c : calls)
    if (c.value("path", "") == "/v1/customer_sessions" &&
        c.value("body", "") == "customer=" + customer + "&components[pricing_table][enabled]=true")
      asked = true;
  EXPECT_TRUE(asked) << calls.dump();

  // Checked before the purchase, so that the active status found later is known to come from the
  // delivered event.
  EXPECT_NE(w.GetAs(cookie, "/").body.find(">none<"), std::string::npos);
  // The fake hands back the checkout's event as JSON, and the test posts it to the webhook itself.
  auto event = w.Stripe("POST", "/_test/checkout", {{"customer", customer}});
  ASSERT_TRUE(event.is_object()) << event.dump();
  auto delivered = Deliver(w, event.dump());
  EXPECT_EQ(delivered.status, 200);
  EXPECT_EQ(delivered.body, "");
  EXPECT_EQ(w.QueryValue("SELECT status::text FROM subscriptions"), "active");

  EXPECT_NE(w.GetAs(cookie, "/").body.find(">active<"), std::string::npos);
  // The account page tells when the plan renews, not the status word.
  const auto account = w.GetAs(cookie, "/account").body;
  EXPECT_EQ(account.find(">active<"), std::string::npos);
  EXPECT_NE(account.find("<p id=\"plan-text\">Your plan renews on "), std::string::npos) << account;
}

// The settings reach the server through its environment, so each case starts a World of its own.
TEST(Billing, SubscribePageEmbedsThePricingTableOfTheSettings) {
  const struct {
    harness::Env env;
    std::string script, table, key;
    bool shown;
  } cases[] = {
      {{{"STRIPE_JS_URL", "http://127.0.0.1:1/v3/pricing-table.js"},
        {"STRIPE_PRICING_TABLE_ID", "prctbl_local"},
        {"STRIPE_PUBLISHABLE_KEY", "pk_test_local"}},
       "http://127.0.0.1:1/v3/pricing-table.js",
       "prctbl_local",
       "pk_test_local",
       true},
      // Unset: Stripe's own script, and the notice in place of plans.
      {{}, "https://js.stripe.com/v3/pricing-table.js", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    World w(c.env);
    REQUIRE_WORLD(w);
    auto [cookie, customer] = SignedInCustomer(w, "pia");
    const auto page = w.GetAs(cookie, "/subscribe");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<script async src=\"" + c.script + "\"></script>"), std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("pricing-table-id=\"" + c.table + "\""), std::string::npos);
    EXPECT_NE(page.body.find("publishable-key=\"" + c.key + "\""), std::string::npos);
    // Both sides are booleans: the left one is true when the notice is missing. With the settings
    // unset the notice is found, so false has to equal a shown of false.
    EXPECT_EQ(page.body.find("id=\"pricing-unavailable\"") == std::string::npos, c.shown);
  }
}

TEST(Billing, SubscribePageWhenStripeRefuses) {
  World w;
  REQUIRE_WORLD(w);
  auto [cookie, customer] = SignedInCustomer(w, "gina");
  // Set after the sign-in and for this one path, so registration still gets its customer and only
  // the page's session request is refused.
  w.Stripe("POST", "/_test/failures", {{"path", "/v1/customer_sessions"}, {"status", 400}});
  auto page = w.GetAs(cookie, "/subscribe");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("customer-session-client-secret=\"\""), std::string::npos) << page.body;
  ASSERT_TRUE(w.site().process().WaitForLine("\"type\":"));  // Stripe's error object, logged
  // Any method gets the page.
  EXPECT_EQ(w.PostAs(cookie, "/subscribe").status, 200);
}

TEST(Billing, ManageBillingRedirects) {
  World w;
  REQUIRE_WORLD(w);
  auto [cookie, customer] = SignedInCustomer(w, "hank");
  for (const char* method : {"GET", "POST"}) {
    auto r = harness::Request(w.port(), method, "/managebilling", {"Cookie: " + cookie});
    EXPECT_EQ(r.status, 303) << method;
    std::string location = r.Header("Location");
    // Only the start of the address is compared; what follows /portal/ is left open.
    EXPECT_EQ(location.rfind(w.stripe_base() + "/portal/", 0), 0u) << location;
  }
  auto calls = w.Stripe("GET", "/_test/calls");
  // Set when a portal call carries both a return address and this customer. The two are searched
  // for separately, so their order in the body doesn't matter.
  bool return_url = false;
  for (const auto& c : calls)
    if (c.value("path", "") == "/v1/billing_portal/sessions" &&
        c.value("body", "").find("return_url=") != std::string::npos &&
        c.value("body", "").find("customer=" + customer) != std::string::npos)
      return_url = true;
  EXPECT_TRUE(return_url) << calls.dump();

  // From here the portal request is refused, and the player must land on the home page instead of
  // an error.
  w.Stripe("POST", "/_test/failures", {{"path", "/v1/billing_portal/sessions"}, {"status", 400}});
  auto refused = w.GetAs(cookie, "/managebilling");
  EXPECT_EQ(refused.status, 303);
  EXPECT_EQ(refused.Header("Location"), "/");
}

// An account whose customer could not be made at registration gets one when
// it first needs it; visits at once end with one customer, stored and live.
TEST(Billing, ACustomerIsMadeOnFirstUse) {
  World w;
  REQUIRE_WORLD(w);
  // Has to last through both registrations below, which still answer 303 but store no customer id.
  w.Stripe("POST", "/_test/failures", {{"method", "POST"}, {"path", "/v1/customers"}, {"status", 400}});
  for (const char* name : {"kim", "lou"}) ASSERT_EQ(w.Register(name, "password1").status, 303);
  // Lifted before the first visits, which could not make a customer either while the failure
  // stood.
  w.Stripe("DELETE", "/_test/failures");
  ASSERT_EQ(w.QueryValue("SELECT count(*) FROM accounts WHERE stripe_id = ''"), "2");
  // Starting from zero, the sizes checked below count only customers made on first use.
  ASSERT_EQ(w.Stripe("GET", "/_test/customers").size(), 0u);

  const std::string kim = w.Login("kim", "password1");
  auto page = w.GetAs(kim, "/subscribe");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("customer-session-client-secret=\"\""), std::string::npos) << page.body;
  const std::string stored =
      w.QueryValue("SELECT stripe_id FROM accounts WHERE username = 'kim'").value_or("");
  ASSERT_EQ(stored.rfind("cus_", 0), 0u) << stored;
  // The fake's list is an object keyed by customer id, so this shows that the stored id exists
  // there too.
  EXPECT_TRUE(w.Stripe("GET", "/_test/customers").contains(stored));
  EXPECT_EQ(w.GetAs(kim, "/subscribe").status, 200);
  EXPECT_EQ(w.Stripe("GET", "/_test/customers").size(), 1u) << "the second visit makes none";

  const std::string lou = w.Login("lou", "password1");
  std::vector<std::thread> visits;
  // Visits 0 and 2 open /managebilling, 1 and 3 /subscribe, so both pages compete to make the same
  // customer. The index is captured by value because the loop goes on changing it.
  for (int i = 0; i < 4; ++i)
    visits.emplace_back([&w, &lou, i] { (void)w.GetAs(lou, i % 2 ? "/subscribe" : "/managebilling"); });
  for (auto& visit : visits) visit.join();
  const std::string lous = w.QueryValue("SELECT stripe_id FROM accounts WHERE username = 'lou'").value_or("");
  ASSERT_EQ(lous.rfind("cus_", 0), 0u) << lous;
  const auto customers = w.Stripe("GET", "/_test/customers");
  // One for kim and one for lou. A second customer left over from the simultaneous visits would
  // make it three.
  EXPECT_EQ(customers.size(), 2u) << customers.dump();
  EXPECT_TRUE(customers.contains(lous));
}

TEST(Billing, AccountThatCannotBeRead) {
  World w;
  REQUIRE_WORLD(w);
  // Signs in while the row is still whole; only then is the account made unreadable.
  auto [cookie, customer] = SignedInCustomer(w, "ivy");
  // A NULL where the account page needs text makes the row unreadable, while it still exists.
  ASSERT_EQ(w.db().Exec("ALTER TABLE accounts ALTER COLUMN firstname DROP NOT NULL; "
                        "UPDATE accounts SET firstname = NULL"),
            "");
  auto page = w.GetAs(cookie, "/subscribe");
  EXPECT_EQ(page.status, 500);
  EXPECT_EQ(page.body, "Internal Server Error\n");
  // The count before the visit lets the check below prove that /managebilling made a call of its
  // own, and that back() is not an older one.
  auto before = w.Stripe("GET", "/_test/calls").size();
  w.Stripe("POST", "/_test/failures", {{"path", "/v1/billing_portal/sessions"}, {"status", 400}});
  auto billing = w.GetAs(cookie, "/managebilling");
  EXPECT_EQ(billing.status, 303);
  EXPECT_EQ(billing.Header("Location"), "/");
  auto calls = w.Stripe("GET", "/_test/calls");
  ASSERT_GT(calls.size(), before);
  EXPECT_EQ(calls.back().value("path", ""), "/v1/billing_portal/sessions");
  // Position 0 means the body opens with a customer parameter without a value: the account's
  // stored id did not reach this call.
  EXPECT_EQ(calls.back().value("body", "").find("customer=&"), 0u) << calls.back().dump();
}

}  // namespace

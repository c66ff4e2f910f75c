// What the home and account pages say of a plan in each state Stripe
// reports, and the grace a failed payment gets, against the real server,
// PostgreSQL and the fake Stripe: each state is set at the fake and reaches
// the site as Stripe would tell it, by a signed subscription event.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"
#include "harness/world.hpp"

namespace {

using harness::World;
using nlohmann::json;

constexpr std::int64_t kFeb4 = 1801699200;  // 4 February 2027, 00:00 UTC
constexpr std::int64_t kDay = 86400;

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

harness::Response DeliverSigned(World& w, const json& event) {
  const std::string body = event.dump();
  const std::string t = std::to_string(Now());
  return harness::Request(
      w.port(), "POST", "/webhook",
      {"Content-Type: application/json",
       "Stripe-Signature: t=" + t +
           ",v1=" + crypto::EncodeHex(crypto::HmacSha256(harness::kWebhookSecret, t + "." + body))},
      body);
}

// A signed-in player with a Stripe customer.
struct Player {
  std::string cookie, customer;
};
Player SignedIn(World& w, const std::string& name) {
  EXPECT_EQ(w.Register(name, "password1").status, 303);
  return {w.Login(name, "password1"),
          w.QueryValue("SELECT stripe_id FROM accounts WHERE username = '" + name + "'").value_or("")};
}

// Sets the subscription at the fake (made on the first call) and tells the
// site with customer.subscription.updated, as Stripe would.
void SetAtStripe(World& w, const std::string& id, const std::string& customer, json fields, bool first) {
  fields["id"] = id;
  fields["customer"] = customer;
  const json subscription =
      w.Stripe("POST", first ? "/_test/subscriptions" : "/_test/subscriptions/" + id, fields);
  ASSERT_EQ(subscription.value("id", ""), id) << subscription.dump();
  const json event = {{"id", "evt_" + id + std::to_string(Now())},
                      {"object", "event"},
                      {"api_version", "2024-04-10"},
                      {"type", "customer.subscription.updated"},
                      {"data", {{"object", subscription}}}};
  ASSERT_EQ(DeliverSigned(w, event).status, 200);
}

bool Has(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

TEST(PlanCard, EachStatusSaysWhatItMeansOnBothPages) {
  World w;
  REQUIRE_WORLD(w);
  const Player p = SignedIn(w, "nora");
  ASSERT_FALSE(p.cookie.empty());
  const std::string failed =
      "Your last payment failed. Update your payment method in Manage billing to keep your plan.";
  const struct {
    const char* what;
    json fields;
    std::string text;
    bool active;       // the home page's badge
    bool urgent;       // shown as an alert
    std::string link;  // the id of the link the card offers ("" for the plain Manage billing)
  } states[] = {
      {"active",
       {{"status", "active"}, {"current_period_end", kFeb4}},
       "Your plan renews on 4 February 2027.",
       true,
       false,
       ""},
      {"active and ending",
       {{"status", "active"}, {"current_period_end", kFeb4}, {"cancel_at_period_end", true}},
       "Your plan ends on 4 February 2027. You can renew it in Manage billing.",
       true,
       false,
       ""},
      {"trialing",
       {{"status", "trialing"},
        {"current_period_end", kFeb4},
        {"trial_end", kFeb4},
        {"cancel_at_period_end", false}},
       "Your trial ends on 4 February 2027.",
       true,
       false,
       ""},
      {"past due",
       {{"status", "past_due"}, {"trial_end", nullptr}},
       failed,
       false,
       true,
       "manage-billing-link"},
      {"unpaid", {{"status", "unpaid"}}, failed, false, true, "manage-billing-link"},
      {"incomplete",
       {{"status", "incomplete"}},
       "Your payment needs your confirmation.",
       false,
       true,
       "confirm-payment-link"},
      {"canceled", {{"status", "canceled"}}, "", false, false, ""},
  };
  bool first = true;
  for (const auto& s : states) {
    SCOPED_TRACE(s.what);
    SetAtStripe(w, "sub_nora", p.customer, s.fields, first);
    first = false;
    const auto home = w.GetAs(p.cookie, "/");
    const auto account = w.GetAs(p.cookie, "/account");
    ASSERT_EQ(home.status, 200);
    ASSERT_EQ(account.status, 200);
    EXPECT_EQ(Has(home.body, ">active<"), s.active) << home.body;
    for (const auto* page : {&home.body, &account.body}) {
      if (s.text.empty()) {
        EXPECT_FALSE(Has(*page, "id=\"plan-text\"")) << *page;
        continue;
      }
      const std::string shown = s.urgent
                                    ? "<p class=\"alert\" id=\"plan-text\" role=\"alert\">" + s.text + "</p>"
                                    : "<p id=\"plan-text\">" + s.text + "</p>";
      EXPECT_TRUE(Has(*page, shown)) << *page;
    }
    if (s.link == "manage-billing-link") {
      EXPECT_TRUE(Has(home.body, "<a class=\"button\" href=\"/managebilling\" id=\"manage-billing-link\">"))
          << home.body;
    }
    if (s.link == "confirm-payment-link") {
      EXPECT_TRUE(Has(home.body, "id=\"confirm-payment-link\"")) << home.body;
      EXPECT_TRUE(Has(account.body, "id=\"confirm-payment-link\"")) << account.body;
    }
    // A failed payment is no reason to offer a new plan.
    EXPECT_EQ(Has(home.body, "id=\"subscribe-link\""), !s.active && !s.urgent) << home.body;
  }
}

// With a grace, a plan whose payment failed counts until its period ended the
// grace ago; without one (the default) it stops counting at once.
TEST(PlanCard, APastDuePlanCountsOnlyWithinTheGrace) {
  const struct {
    const char* grace;  // PAST_DUE_GRACE_DAYS; nullptr leaves it unset
    std::int64_t ended_days_ago;
    bool active;
  } cases[] = {
      {nullptr, 1, false},
      {"3", 1, true},
      {"3", 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.grace ? c.grace : "unset") + ", ended " + std::to_string(c.ended_days_ago) +
                 " days ago");
    harness::Env env;
    if (c.grace) env["PAST_DUE_GRACE_DAYS"] = c.grace;
    World w(env);
    REQUIRE_WORLD(w);
    const Player p = SignedIn(w, "olga");
    SetAtStripe(w, "sub_olga", p.customer,
                {{"status", "past_due"}, {"current_period_end", Now() - c.ended_days_ago * kDay}}, true);
    const auto home = w.GetAs(p.cookie, "/");
    EXPECT_EQ(Has(home.body, ">active<"), c.active) << home.body;
    EXPECT_TRUE(Has(home.body, "Your last payment failed.")) << home.body;
  }
}

}  // namespace

// The mails sent when money is at stake (a failed payment, a payment waiting
// for the bank's confirmation, a trial about to end), against the real
// server, PostgreSQL, the fake Stripe and a real SMTP sink: each event's
// object is fetched from Stripe, whatever the event's copy says, and each
// mail goes out once however often Stripe delivers its event.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"
#include "harness/mail_sink.hpp"
#include "harness/world.hpp"

namespace {

using harness::MailMessage;
using harness::MailSink;
using harness::World;
using nlohmann::json;

constexpr const char* kSiteUrl = "https://game.example";
constexpr std::int64_t kFeb4 = 1801699200;  // 4 February 2027, 00:00 UTC

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

harness::Env MailEnv(const MailSink& sink, harness::Env extra = {}) {
  harness::Env env{{"SMTP_URL", sink.url()}, {"MAIL_FROM", "noreply@hub.example"}, {"SITE_URL", kSiteUrl}};
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

harness::Response Deliver(World& w, const std::string& type, const json& object) {
  const json event = {{"id", "evt_" + type},
                      {"object", "event"},
                      {"api_version", "2024-04-10"},
                      {"type", type},
                      {"data", {{"object", object}}}};
  const std::string body = event.dump();
  const std::string t = std::to_string(Now());
  return harness::Request(
      w.port(), "POST", "/webhook",
      {"Content-Type: application/json",
       "Stripe-Signature: t=" + t +
           ",v1=" + crypto::EncodeHex(crypto::HmacSha256(harness::kWebhookSecret, t + "." + body))},
      body);
}

// Once the outbox is empty every mail queued so far has gone out.
bool OutboxDrained(World& w) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (w.QueryValue("SELECT count(*) FROM mail_outbox") == "0") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct Player {
  std::string cookie, customer;
};
Player SignedIn(World& w, const std::string& name) {
  EXPECT_EQ(w.Register(name, "password1", "Ada", "Lovelace", name + "@example.com").status, 303);
  return {w.Login(name, "password1"),
          w.QueryValue("SELECT stripe_id FROM accounts WHERE username = '" + name + "'").value_or("")};
}

// The subscription as Stripe holds it, recorded by the site as a checkout would.
void Subscribed(World& w, const Player& p, const std::string& id, const json& fields) {
  json subscription = fields;
  subscription["id"] = id;
  subscription["customer"] = p.customer;
  ASSERT_EQ(w.Stripe("POST", "/_test/subscriptions", subscription).value("id", ""), id);
  ASSERT_EQ(Deliver(w, "customer.subscription.created", {{"id", id}, {"object", "subscription"}}).status,
            200);
}

std::vector<MailMessage> WithSubject(const MailSink& sink, const std::string& subject) {
  std::vector<MailMessage> found;
  for (const MailMessage& m : sink.Messages())
    if (m.Header("Subject") == subject) found.push_back(m);
  return found;
}

TEST(BillingMail, EachEventMailsItsPlayerOnceWithWhatStripeHoldsNow) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(MailEnv(sink));
  REQUIRE_WORLD(w);
  const std::string fake = w.stripe_base();
  const struct {
    const char* type;
    json subscription;    // at Stripe
    json invoice;         // at Stripe, for an invoice event
    std::string subject;  // of the one mail
    std::vector<std::string> says;
  } cases[] = {
      {"invoice.payment_failed",
       {{"status", "past_due"}, {"current_period_end", kFeb4}},
       {{"id", "in_failed"},
        {"amount_due", 1999},
        {"currency", "eur"},
        {"next_payment_attempt", kFeb4},
        {"description", "1 × Monthly (at €19.99 / month)"}},
       "Your payment failed",
       {"the payment of 19.99 EUR for your plan \"1 × Monthly (at €19.99 / month)\" failed",
        "will try again on 4 February 2027.", std::string(kSiteUrl) + "/managebilling\r\n"}},
      {"invoice.payment_action_required",
       {{"status", "incomplete"}},
       {{"id", "in_action"}, {"amount_due", 500}, {"currency", "usd"}},
       "Your payment needs your confirmation",
       {"the payment of 5.00 USD for your plan", "needs your confirmation",
        fake + "/invoices/in_action\r\n"}},
      {"customer.subscription.trial_will_end",
       {{"status", "trialing"}, {"trial_end", kFeb4}, {"current_period_end", kFeb4}},
       nullptr,
       "Your trial ends on 4 February 2027",
       {"ends on 4 February 2027.", std::string(kSiteUrl) + "/managebilling\r\n"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // A player of each case's own, whose card speaks of that subscription.
    const std::string name = "pia" + std::to_string(n++);
    const Player p = SignedIn(w, name);
    ASSERT_FALSE(p.cookie.empty());
    const std::string sub = "sub_" + name;
    Subscribed(w, p, sub, c.subscription);
    json object = {{"id", sub}, {"object", "subscription"}, {"status", "active"}};
    if (!c.invoice.is_null()) {
      json invoice = c.invoice;
      invoice["customer"] = p.customer;
      invoice["subscription"] = sub;
      ASSERT_EQ(w.Stripe("POST", "/_test/invoices", invoice).value("id", ""), c.invoice["id"]);
      // The event's copy is stale; what the mail says comes from Stripe.
      object = {{"id", c.invoice["id"]}, {"object", "invoice"}, {"amount_due", 1}, {"currency", "gbp"}};
    }
    // Stripe delivers again when it misses the answer; two deliveries at once as well.
    EXPECT_EQ(Deliver(w, c.type, object).status, 200);
    std::thread again([&] { EXPECT_EQ(Deliver(w, c.type, object).status, 200); });
    EXPECT_EQ(Deliver(w, c.type, object).status, 200);
    again.join();
    ASSERT_TRUE(OutboxDrained(w));
    const auto mails = WithSubject(sink, c.subject);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Header("To"), name + "@example.com");
    EXPECT_TRUE(Has(mails[0].Body(), "\r\n    \"" + name + "\"\r\n")) << mails[0].Body();
    for (const std::string& part : c.says)
      EXPECT_TRUE(Has(mails[0].Body(), part)) << part << "\n" << mails[0].Body();
    EXPECT_EQ(w.QueryValue("SELECT status FROM subscriptions WHERE stripe_subscription_id = '" + sub + "'"),
              c.subscription["status"].get<std::string>());
    if (std::string(c.type) == "invoice.payment_action_required") {
      // The confirmation waits on both pages, linked to the invoice's page.
      const std::string link = "href=\"" + fake + "/invoices/in_action\" id=\"confirm-payment-link\"";
      for (const char* page : {"/", "/account"}) {
        const auto shown = w.GetAs(p.cookie, page);
        EXPECT_TRUE(Has(shown.body, "Your payment needs your confirmation.")) << shown.body;
        EXPECT_TRUE(Has(shown.body, link)) << shown.body;
      }
    }
  }
}

// A hosted page anywhere but Stripe's invoice pages (or the fake's, in
// tests) is never offered: the card and the mail send the player to Manage
// billing instead.
TEST(BillingMail, AnInvoicePageOffSiteIsNeverOffered) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(MailEnv(sink));
  REQUIRE_WORLD(w);
  const Player p = SignedIn(w, "quinn");
  Subscribed(w, p, "sub_quinn", {{"status", "incomplete"}});
  w.Stripe("POST", "/_test/invoices",
           {{"id", "in_evil"},
            {"customer", p.customer},
            {"subscription", "sub_quinn"},
            {"hosted_invoice_url", "https://invoice.stripe.com.evil.example/i/x"}});
  ASSERT_EQ(Deliver(w, "invoice.payment_action_required", {{"id", "in_evil"}}).status, 200);
  const auto mails = sink.WaitForSubject("Your payment needs your confirmation", 1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_FALSE(Has(mails[0].Body(), "evil")) << mails[0].Body();
  EXPECT_TRUE(Has(mails[0].Body(), std::string(kSiteUrl) + "/managebilling\r\n")) << mails[0].Body();
  const auto home = w.GetAs(p.cookie, "/");
  EXPECT_FALSE(Has(home.body, "evil")) << home.body;
  EXPECT_TRUE(Has(home.body, "href=\"/managebilling\" id=\"confirm-payment-link\"")) << home.body;
  EXPECT_TRUE(
      w.site().process().WaitForLine("Invoice in_evil: hosted_invoice_url is not a Stripe invoice page: "
                                     "https://invoice.stripe.com.evil.example/i/x\n"));
}

// Stripe out of reach asks for the delivery again, and the mail waits for
// it; what no retry changes is acknowledged without a mail.
TEST(BillingMail, FailuresARetryHealsAreAnswered500) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(MailEnv(sink));
  REQUIRE_WORLD(w);
  const Player p = SignedIn(w, "ruth");
  Subscribed(w, p, "sub_ruth", {{"status", "past_due"}});
  w.Stripe("POST", "/_test/invoices",
           {{"id", "in_ruth"}, {"customer", p.customer}, {"subscription", "sub_ruth"}});
  w.Stripe("POST", "/_test/failures", {{"path", "/v1/invoices/*"}, {"status", 503}, {"count", 3}});
  EXPECT_EQ(Deliver(w, "invoice.payment_failed", {{"id", "in_ruth"}}).status, 500);
  EXPECT_EQ(Deliver(w, "invoice.payment_failed", {{"id", "in_ruth"}}).status, 200);
  EXPECT_EQ(Deliver(w, "invoice.payment_failed", {{"id", "in_nobody_knows"}}).status, 200);
  EXPECT_EQ(Deliver(w, "invoice.payment_failed", {{"object", "invoice"}}).status, 400);
  ASSERT_TRUE(OutboxDrained(w));
  EXPECT_EQ(WithSubject(sink, "Your payment failed").size(), 1u);
}

}  // namespace

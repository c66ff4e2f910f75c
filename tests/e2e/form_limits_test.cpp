// The limits of the other password forms: wrong current passwords on the
// password change form, per account; requests for a reset link, per client
// address. Real server, PostgreSQL and SMTP sink.
#include <gtest/gtest.h>

#include <string>

#include "e2e/reset_mail_world.hpp"
#include "e2e/throttle_world.hpp"
#include "harness/mail_sink.hpp"

namespace {

using reset_mail_test::ResetMails;
using reset_mail_test::WaitForResetMails;

using namespace throttle_test;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The failures must be spread over several addresses and the refusal must come before hashing, so
// the test compares the derivation counter and the stored hash around one attempt with the right
// password.
TEST(FormLimits, FiveWrongCurrentPasswordsRefuseTheCheckWithoutADerivation) {
  ThrottleWorld tw;
  REQUIRE_THROTTLE_WORLD(tw);
  ASSERT_EQ(tw->Register("ada", "correct horse").status, 303);
  const std::string cookie = tw->Login("ada", "correct horse");
  ASSERT_NE(cookie, "");
  // Each call reuses the one session cookie, so the account stays fixed while the current password
  // and forwarded address vary.
  auto change = [&](const std::string& current, const std::string& client) {
    return harness::PostForm(tw->port(), "/changepassword",
                             "current_password=" + FormEscape(current) + "&password=new+horse+battery",
                             {"Cookie: " + cookie, Forwarded(client)});
  };
  const std::string hash = tw->QueryValue("SELECT password FROM accounts").value_or("");

  // The count is the account's, whatever address the attempts come from.
  for (int i = 0; i < 5; ++i) {
    auto wrong = change("wrong horse", "203.0.113." + std::to_string(i));
    ASSERT_EQ(wrong.status, 200);
    EXPECT_TRUE(Has(wrong.body, "The current password is incorrect"));
  }
  // Read after the five checked attempts, so a later equal reading means the sixth cost no
  // derivation.
  const double derived = tw.Derivations();
  auto refused = change("correct horse", "198.51.100.7");
  EXPECT_EQ(refused.status, 429);
  // A missing header becomes -1, which fails the lower bound below instead of making std::stoi
  // throw.
  const int wait = refused.Has("Retry-After") ? std::stoi(refused.Header("Retry-After")) : -1;
  // The window is 900 seconds, and the bounds let the oldest failure be up to 30 seconds old. Even
  // 870 seconds is 14.5 minutes, which the page has to show as 15.
  EXPECT_GE(wait, 870);
  EXPECT_LE(wait, 900);
  EXPECT_TRUE(Has(refused.body, "<p class=\"field-error\" id=\"current-password-error\">" +
                                    std::string(kRefusedText) + "15 minutes.</p>"))
      << refused.body;
  EXPECT_TRUE(Has(refused.body, "id=\"account-username\">ada<"));  // the account page
  EXPECT_EQ(tw.Derivations(), derived);
  EXPECT_EQ(tw->QueryValue("SELECT password FROM accounts"), hash);
  EXPECT_EQ(tw.Metric(R"(login_throttled_total{rule="password_check"})"), 1);
  EXPECT_TRUE(tw->site().process().WaitForLine(
      "password change refused for 1 attempt in the last second: account 1 over its limit"));

  // Once the oldest failure leaves the window, the right password changes it
  // and clears the count.
  ASSERT_EQ(tw->db().Exec("UPDATE password_check_failures SET at = now() - interval '901 seconds'"
                          " WHERE ctid = (SELECT ctid FROM password_check_failures ORDER BY at LIMIT 1)"),
            "");
  // Only one of the five rows was aged past 900 seconds, so four still count and the attempt is
  // let through. The zero below shows that success removes those recent rows too.
  EXPECT_EQ(change("correct horse", "198.51.100.7").status, 303);
  EXPECT_EQ(tw->QueryValue("SELECT count(*) FROM password_check_failures"), "0");
}

TEST(FormLimits, TenResetRequestsPerAddressAnHourThenTheSameRefusalForEveryName) {
  // Declared before the world, whose settings need its URL; locals are destroyed in reverse order,
  // so the sink also outlives the server.
  harness::MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  ThrottleWorld tw(
      {{"SMTP_URL", sink.url()}, {"MAIL_FROM", "noreply@hub.example"}, {"SITE_URL", "https://game.example"}});
  REQUIRE_THROTTLE_WORLD(tw);
  ASSERT_EQ(tw->Register("ada", "correct horse", "Ada", "Lovelace", "ada@example.com").status, 303);
  auto forgot = [&](const std::string& username, const std::string& client) {
    return harness::PostForm(tw->port(), "/forgot", "username=" + FormEscape(username), {Forwarded(client)});
  };
  for (int i = 0; i < 10; ++i) {
    // Odd turns ask for ada and even ones for a name without an account, five each, and both must
    // get the same answer.
    auto asked = forgot(i % 2 ? "ada" : "nobody", "203.0.113.5");
    ASSERT_EQ(asked.status, 200);
    EXPECT_TRUE(Has(asked.body, "If this account exists, we sent a link to its e-mail address"));
  }
  // Ada's five requests lead to a single mail.
  EXPECT_EQ(WaitForResetMails(sink, 1).size(), 1u);  // one link a minute per account, as before

  auto refused_known = forgot("ada", "203.0.113.5");
  auto refused_unknown = forgot("nobody", "203.0.113.5");
  for (const auto* r : {&refused_known, &refused_unknown}) {
    EXPECT_EQ(r->status, 429);
    const int wait = r->Has("Retry-After") ? std::stoi(r->Header("Retry-After")) : -1;
    // The same 30 seconds of slack on a window of 3600: 3570 seconds is 59.5 minutes, shown as 60.
    EXPECT_GE(wait, 3570);
    EXPECT_LE(wait, 3600);
    EXPECT_TRUE(Has(r->body, "Too many requests for a reset link. Try again in 60 minutes.")) << r->body;
    EXPECT_FALSE(Has(r->body, "we sent a link"));
  }
  // Any difference between the two pages would tell a visitor which names have accounts.
  EXPECT_EQ(refused_known.body, refused_unknown.body);
  // The ten rows include the five requests for the unknown name, so those use up the address's
  // allowance as well.
  EXPECT_EQ(tw->QueryValue("SELECT count(*) FROM reset_requests"), "10");  // refusals are not counted
  EXPECT_EQ(tw.Metric(R"(login_throttled_total{rule="reset_requests"})"), 2);
  // Another address may still ask.
  EXPECT_EQ(forgot("ada", "198.51.100.7").status, 200);
}

}  // namespace

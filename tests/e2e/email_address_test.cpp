// The e-mail address and the names, against the real server, PostgreSQL, the
// fake Stripe and a real SMTP server on loopback: the link mailed at
// registration and again on request, a change confirmed by the new address
// and announced to the old one, and names that the Stripe customer follows.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness/process.hpp"
#include "reset_mail_world.hpp"
#include "two_factor_world.hpp"

namespace {

using namespace reset_mail_test;

constexpr const char* kNoLongerValid = "This link is no longer valid";
constexpr const char* kPassword = "correct horse";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The token of the one /verify link in a message ("" when there is none).
std::string VerifyToken(const MailMessage& m) {
  static const std::regex link(std::string(kSiteUrl) + "/verify\\?token=([A-Za-z0-9_-]{43})\r\n");
  std::smatch match;
  const std::string body = m.Body();
  return std::regex_search(body, match, link) ? match[1].str() : "";
}

Response VerifyPost(World& w, const std::string& token) {
  return harness::PostForm(w.port(), "/verify", "token=" + FormEscape(token));
}

bool ShowsButton(const Response& r, const std::string& token) {
  return r.status == 200 && Has(r.body, "<input type=\"hidden\" name=\"token\" value=\"" + token + "\">") &&
         Has(r.body, "Confirm this address");
}

bool ShowsNoLongerValid(const Response& r) {
  return r.status == 200 && Has(r.body, kNoLongerValid) && !Has(r.body, "id=\"verify-form\"");
}

// The account page that follows a form's redirect, with the notice its cookie carries.
std::string PageAfter(World& w, const Response& r) {
  return w.GetAs(harness::SessionCookie(r), "/account").body;
}

// email_confirmed of the account, "" while it has none.
std::string Confirmed(World& w, const std::string& username) {
  return w
      .QueryValue("SELECT coalesce(email_confirmed, '') FROM accounts WHERE username = '" + username + "'")
      .value_or("?");
}

// A registered, signed-in player and the token of the link its registration mailed.
struct Player {
  std::string cookie;
  std::string token;
};
Player SignUp(World& w, MailSink& sink, const std::string& username, const std::string& email) {
  const size_t before = sink.Messages().size();
  EXPECT_EQ(w.Register(username, kPassword, "Ada", "Lovelace", email).status, 303);
  auto messages = sink.WaitForMessages(before + 1);
  EXPECT_EQ(messages.size(), before + 1);
  if (messages.size() <= before) return {};
  return {.cookie = w.Login(username, kPassword), .token = VerifyToken(messages[before])};
}

TEST(EmailAddress, TheRegistrationLinkConfirmsOnlyWhenItsButtonIsPressed) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(MailEnv(sink));
  REQUIRE_WORLD(w);
  const Player ada = SignUp(w, sink, "ada", "ada@example.com");
  const MailMessage mail = sink.Messages()[0];
  EXPECT_EQ(mail.Header("To"), "ada@example.com");
  EXPECT_EQ(mail.Header("Subject"), "Confirm your e-mail address");
  EXPECT_TRUE(Has(mail.Body(), "\r\n    \"ada\"\r\n")) << mail.Body();
  ASSERT_NE(ada.token, "") << mail.raw;
  auto account = w.GetAs(ada.cookie, "/account");
  EXPECT_TRUE(Has(account.body, "is <strong>not confirmed</strong>")) << account.body;
  EXPECT_TRUE(Has(account.body, "Send the link again"));

  // Opening the link, as a mail scanner does, changes nothing.
  for (int i = 0; i < 2; ++i) {
    auto page = harness::Get(w.port(), "/verify?token=" + ada.token);
    EXPECT_TRUE(ShowsButton(page, ada.token)) << page.body;
    EXPECT_EQ(page.Header("Referrer-Policy"), "no-referrer");
  }
  EXPECT_EQ(Confirmed(w, "ada"), "");

  auto confirmed = VerifyPost(w, ada.token);
  EXPECT_EQ(confirmed.status, 200);
  EXPECT_TRUE(Has(confirmed.body, "Your e-mail address ada@example.com is confirmed.")) << confirmed.body;
  EXPECT_EQ(Confirmed(w, "ada"), "ada@example.com");
  EXPECT_EQ(w.QueryValue("SELECT email_confirmed_at > now() - interval '1 minute' FROM accounts"), "t");
  EXPECT_TRUE(Has(w.GetAs(ada.cookie, "/account").body, "is <strong>confirmed</strong>"));

  // Used, unknown, malformed: the same page, and nothing changes.
  for (const std::string& token : {ada.token, std::string(43, 'A'), std::string("short")}) {
    EXPECT_TRUE(ShowsNoLongerValid(VerifyPost(w, token))) << token;
    EXPECT_TRUE(ShowsNoLongerValid(harness::Get(w.port(), "/verify?token=" + token))) << token;
  }

  // Expired: bob's link is 48 hours old.
  const Player bob = SignUp(w, sink, "bob", "bob@example.com");
  ASSERT_EQ(w.db().Exec("UPDATE email_verifications SET expires = now() - interval '1 second'"), "");
  EXPECT_TRUE(ShowsNoLongerValid(VerifyPost(w, bob.token)));
  EXPECT_EQ(Confirmed(w, "bob"), "");

  ASSERT_TRUE(w.site().process().WaitForLine("GET /verify?token=REDACTED\n"));
  EXPECT_FALSE(Has(w.site().process().Stderr(), ada.token));
  EXPECT_FALSE(Has(w.site().process().Stderr(), bob.token));
}

TEST(EmailAddress, TheLinkIsSentAgainThreeTimesAnHourEachWithdrawingTheEarlier) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(MailEnv(sink));
  REQUIRE_WORLD(w);
  const Player ada = SignUp(w, sink, "ada", "ada@example.com");
  for (int i = 0; i < 3; ++i) {
    auto again = w.PostAs(ada.cookie, "/verifyagain");
    EXPECT_EQ(again.status, 303) << again.body;
    EXPECT_EQ(again.Header("Location"), "/account");
    EXPECT_TRUE(Has(PageAfter(w, again), "We sent a new link to ada@example.com.")) << i;
  }
  auto refused = w.PostAs(ada.cookie, "/verifyagain");
  EXPECT_EQ(refused.status, 429);
  EXPECT_NE(refused.Header("Retry-After"), "");
  EXPECT_TRUE(Has(refused.body, "You asked for 3 links within the hour. Try again in 60 minutes."))
      << refused.body;

  auto messages = sink.WaitForMessages(4);
  ASSERT_EQ(messages.size(), 4u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(sink.Messages().size(), 4u);  // none for the refused request
  for (size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(ShowsNoLongerValid(VerifyPost(w, VerifyToken(messages[i])))) << i;
  EXPECT_EQ(VerifyPost(w, VerifyToken(messages[3])).status, 200);
  EXPECT_EQ(Confirmed(w, "ada"), "ada@example.com");
}

// From the change request to the next reset mail, which goes to the new address.
TEST(EmailAddress, AChangeIsConfirmedByTheNewAddressAndToldToTheOld) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(MailEnv(sink));
  REQUIRE_WORLD(w);
  const Player ada = SignUp(w, sink, "ada", "ada@example.com");
  const std::string client = FromNewClient();  // "X-Forwarded-For: 10.x.y.z"
  auto change = [&](const std::string& password) {
    return harness::PostForm(w.port(), "/changeemail",
                             "email=new.player%40example.org&current_password=" + FormEscape(password),
                             {"Cookie: " + ada.cookie, client});
  };

  auto wrong = change("not the password");
  EXPECT_EQ(wrong.status, 200);
  EXPECT_TRUE(Has(wrong.body, "The current password is incorrect")) << wrong.body;
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_check_failures"), "1");
  auto asked = change(kPassword);
  EXPECT_EQ(asked.status, 303) << asked.body;
  const std::string page = PageAfter(w, asked);
  EXPECT_TRUE(Has(page, "We sent a link to n…@example.org.")) << page;
  EXPECT_TRUE(Has(page, "Waiting for confirmation of n…@example.org"));
  EXPECT_EQ(w.QueryValue("SELECT email FROM accounts"), "ada@example.com");  // nothing changed yet

  // The link to the new address, and the security notice to the current one.
  auto messages = sink.WaitForMessages(3);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].Header("To"), "new.player@example.org");
  EXPECT_EQ(messages[1].Header("Subject"), "Confirm your new e-mail address");
  EXPECT_EQ(messages[2].Header("To"), "ada@example.com");
  EXPECT_EQ(messages[2].Header("Subject"), "A change of your e-mail address was requested");
  const std::string token = VerifyToken(messages[1]);
  EXPECT_TRUE(ShowsButton(harness::Get(w.port(), "/verify?token=" + token), token));
  EXPECT_EQ(w.QueryValue("SELECT email FROM accounts"), "ada@example.com");
  EXPECT_EQ(VerifyPost(w, token).status, 200);
  EXPECT_EQ(w.QueryValue("SELECT email FROM accounts"), "new.player@example.org");
  EXPECT_EQ(Confirmed(w, "ada"), "new.player@example.org");
  EXPECT_TRUE(ShowsNoLongerValid(VerifyPost(w, ada.token)));  // the old address's link closed too

  // The change is told to the old address once, by its own notice.
  messages = sink.WaitForMessages(4);
  ASSERT_EQ(messages.size(), 4u);
  const MailMessage& notice = messages[3];
  EXPECT_EQ(notice.Header("To"), "ada@example.com");
  EXPECT_EQ(notice.Header("Subject"), "Your e-mail address was changed");
  const std::string body = notice.Body();
  EXPECT_TRUE(Has(body, "n…@example.org")) << body;
  EXPECT_FALSE(Has(body, "new.player")) << body;
  EXPECT_TRUE(Has(body, client.substr(std::string("X-Forwarded-For: ").size()))) << body;
  EXPECT_TRUE(Has(body, std::string(kSiteUrl) + "/forgot")) << body;
  EXPECT_TRUE(Has(body, std::string(kSiteUrl) + "/account")) << body;

  // The Stripe customer follows, and the next reset link goes to the new address.
  const std::string customer = w.QueryValue("SELECT stripe_id FROM accounts").value_or("");
  EXPECT_EQ(w.Stripe("GET", "/_test/customers")[customer]["email"], "new.player@example.org");
  EXPECT_EQ(w.QueryValue("SELECT stripe_customer_stale FROM accounts"), "f");
  EXPECT_EQ(Forgot(w, "ada").status, 200);
  messages = sink.WaitForMessages(5);
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[4].Header("To"), "new.player@example.org");
  EXPECT_EQ(messages[4].Header("Subject"), "Reset your password");
  EXPECT_EQ(
      w.QueryValue("SELECT string_agg(kind, ' ' ORDER BY id) FROM security_events WHERE kind LIKE 'email%'"),
      "email_change_requested email_changed");
}

TEST(EmailAddress, ChangesAreRefusedWithoutTheCodeLimitedAndCancelled) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(MailEnv(sink, {{"TWO_FACTOR_KEY", two_factor_test::kKey}}));
  REQUIRE_WORLD(w);
  const auto ada = two_factor_test::Enrol(w, "ada");
  auto change = [&](const std::string& email, const std::string& code) {
    return harness::PostForm(w.port(), "/changeemail",
                             "email=" + FormEscape(email) + "&current_password=correct+horse&code=" + code,
                             {"Cookie: " + ada.cookie, FromNewClient()});
  };
  const struct {
    std::string email, code, message;
  } refused[] = {
      {"new@example.org", "", "This field cannot be blank"},
      {"new@example.org", "000000", two_factor_test::kWrongCode},
      {"not an address", ada.codes[0], "Enter an e-mail address such as name@example.com"},
      {"ada@example.com", ada.codes[0], "This is already your e-mail address"},
      {"new@example.org\r\nBcc: x@example.org", ada.codes[0], "This field cannot contain control characters"},
  };
  for (const auto& c : refused) {
    auto r = change(c.email, c.code);
    EXPECT_EQ(r.status, 200) << c.email;
    EXPECT_TRUE(Has(r.body, c.message)) << c.email << r.body;
  }
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM email_verifications WHERE kind = 'change'"), "0");

  // A recovery code stands in for the app's; three changes an hour, each
  // withdrawing the one before.
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(change("new" + std::to_string(i) + "@example.org", ada.codes[i]).status, 303) << i;
  auto fourth = change("new4@example.org", ada.codes[4]);
  EXPECT_EQ(fourth.status, 429);
  EXPECT_NE(fourth.Header("Retry-After"), "");
  EXPECT_TRUE(Has(fourth.body, "You asked for 3 changes of address within the hour.")) << fourth.body;
  EXPECT_TRUE(Has(w.GetAs(ada.cookie, "/account").body, "Waiting for confirmation of n…@example.org"));
  // Each recovery code used is an event: the three changes', and the first
  // refused form's, whose right code was used up beside a wrong address.
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM security_events WHERE kind = 'recovery_code_used'"), "4");
  // Registration's link, then the three changes (security notices come between).
  std::vector<MailMessage> messages;
  for (int i = 0; i < 500 && messages.size() < 4; ++i) {
    messages.clear();
    for (auto& m : sink.Messages())
      if (m.Header("Subject").starts_with("Confirm your")) messages.push_back(std::move(m));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3].Header("To"), "new3@example.org");
  EXPECT_TRUE(ShowsNoLongerValid(harness::Get(w.port(), "/verify?token=" + VerifyToken(messages[2]))));

  auto cancelled = w.PostAs(ada.cookie, "/cancelemailchange");
  EXPECT_EQ(cancelled.status, 303);
  const std::string page = PageAfter(w, cancelled);
  EXPECT_TRUE(Has(page, "The change of your e-mail address was cancelled.")) << page;
  EXPECT_FALSE(Has(page, "Waiting for confirmation"));
  EXPECT_TRUE(ShowsNoLongerValid(VerifyPost(w, VerifyToken(messages[3]))));
  EXPECT_EQ(w.QueryValue("SELECT email FROM accounts"), "ada@example.com");
}

// Names go to the Stripe customer; when Stripe refuses, the account keeps
// them and billing-sync mends the customer.
TEST(EmailAddress, NamesAreEditedAndTheStripeCustomerFollows) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", kPassword).status, 303);
  const std::string cookie = w.Login("ada", kPassword);
  const std::string customer = w.QueryValue("SELECT stripe_id FROM accounts").value_or("");
  ASSERT_NE(customer, "");
  auto page = w.GetAs(cookie, "/account");
  EXPECT_TRUE(Has(page.body, "name=\"firstname\" value=\"Ada\"")) << page.body;
  EXPECT_FALSE(Has(page.body, "id=\"email\""));  // no mail server: nothing about confirming

  auto bad = w.PostAs(cookie, "/changenames", "firstname=A%0Ab&lastname=" + std::string(101, 'x'));
  EXPECT_EQ(bad.status, 200);
  EXPECT_TRUE(Has(bad.body, "This field cannot contain control characters")) << bad.body;
  EXPECT_TRUE(Has(bad.body, "This field is too long (the maximum is 100 characters)"));
  auto renamed = w.PostAs(cookie, "/changenames", "firstname=Augusta&lastname=King");
  EXPECT_EQ(renamed.status, 303);
  EXPECT_TRUE(Has(PageAfter(w, renamed), "Your names were changed."));
  EXPECT_EQ(w.Stripe("GET", "/_test/customers")[customer]["name"], "Augusta King");

  w.Stripe("POST", "/_test/failures", {{"method", "POST"}, {"path", "/v1/customers/*"}, {"status", 500}});
  EXPECT_EQ(w.PostAs(cookie, "/changenames", "firstname=Ada&lastname=King").status, 303);
  EXPECT_EQ(w.QueryValue("SELECT firstname || ' ' || lastname FROM accounts"), "Ada King");
  EXPECT_EQ(w.QueryValue("SELECT stripe_customer_stale FROM accounts"), "t");
  EXPECT_TRUE(w.site().process().WaitForLine(": Stripe customer " + customer + " not updated: "));
  EXPECT_EQ(w.Stripe("GET", "/_test/customers")[customer]["name"], "Augusta King");

  w.Stripe("DELETE", "/_test/failures");
  harness::Process sync({harness::BuildDir() + "/billing-sync"},
                        {{"DATABASE_DSN", w.db().Dsn()},
                         {"STRIPE_SECRET_KEY", harness::kStripeKey},
                         {"STRIPE_API_BASE", w.stripe_base()}},
                        harness::BuildDir());
  EXPECT_EQ(sync.Wait(std::chrono::seconds(30)), 0) << sync.Stderr();
  EXPECT_EQ(w.Stripe("GET", "/_test/customers")[customer]["name"], "Ada King");
  EXPECT_EQ(w.QueryValue("SELECT stripe_customer_stale FROM accounts"), "f");

  // Without a mail server the address's pages do not exist.
  EXPECT_EQ(harness::Get(w.port(), "/verify?token=" + std::string(43, 'A')).status, 404);
  EXPECT_EQ(w.PostAs(cookie, "/changeemail", "email=x%40example.org&current_password=correct+horse").status,
            303);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM email_verifications"), "0");
}

}  // namespace

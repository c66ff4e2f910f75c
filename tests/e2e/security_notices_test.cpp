// Security events and their notices against the real server, PostgreSQL and
// a real SMTP server on loopback: a sign-in from a new browser mails once and
// a known browser nothing, every change to the account's security writes its
// row and its mail, the hourly cap holds and the next notice counts what it
// held back, failed sign-ins in a row are one event, and the account page
// lists the account's own events, newest first.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "crypto/totp.hpp"
#include "reset_mail_world.hpp"
#include "two_factor_world.hpp"

namespace {

using namespace reset_mail_test;
using two_factor_test::Enrol;
using two_factor_test::PasswordStep;

constexpr const char* kFirefoxOnWindows =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0";
constexpr const char* kPassword = "correct horse";
constexpr const char* kNewSignIn = "New sign-in to your Player Hub account";

// "name=value" of the response's Set-Cookie for name, or "".
std::string CookiePair(const Response& r, const std::string& name) {
  for (const std::string& v : r.All("Set-Cookie"))
    if (v.rfind(name + "=", 0) == 0) return v.substr(0, v.find(';'));
  return "";
}

std::vector<std::string> Subjects(const std::vector<MailMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.Header("Subject"));
  return out;
}

class SecurityNoticesTest : public ::testing::Test {
 protected:
  // The mail received, waiting (at most 10 s) for count of it, but for the
  // link that confirms a new account's address, which registration sends.
  std::vector<MailMessage> WaitForMail(size_t count) {
    std::vector<MailMessage> mail;
    for (int i = 0; i < 500; ++i) {
      mail.clear();
      for (auto& m : sink_.Messages())
        if (m.Header("Subject") != "Confirm your e-mail address") mail.push_back(std::move(m));
      if (mail.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return mail;
  }
  // A login from a client of its own, unless headers name one in X-Forwarded-For (the right-most counts).
  Response Login(const std::string& username, const std::string& password,
                 std::vector<std::string> headers = {}) {
    headers.insert(headers.begin(), FromNewClient());
    return harness::PostForm(world_.port(), "/login",
                             "username=" + FormEscape(username) + "&password=" + FormEscape(password),
                             headers);
  }
  // The account's events, oldest first, as "kind" words joined by blanks.
  std::string Kinds(const std::string& username) {
    return world_
        .QueryValue(
            "SELECT string_agg(kind, ' ' ORDER BY e.id) FROM security_events e JOIN accounts a"
            " ON a.id = e.account_id WHERE a.username = '" +
            username + "'")
        .value_or("");
  }

  MailSink sink_;
  World world_{MailEnv(sink_, {{"TWO_FACTOR_KEY", two_factor_test::kKey}})};
};

TEST_F(SecurityNoticesTest, ANewBrowserIsMailedOnceAndAKnownOneNever) {
  REQUIRE_MAIL_SINK(sink_);
  REQUIRE_WORLD(world_);
  ASSERT_EQ(world_.Register("ada", kPassword).status, 303);
  // The first sign-in after registration is stored, not mailed.
  ASSERT_EQ(Login("ada", kPassword).status, 303);
  const Response fresh = Login("ada", kPassword, {kFirefoxOnWindows, "X-Forwarded-For: 203.0.113.9"});
  ASSERT_EQ(fresh.status, 303);
  const std::string known = CookiePair(fresh, "known_browser");
  ASSERT_NE(known, "");
  ASSERT_EQ(Login("ada", kPassword, {kFirefoxOnWindows, "Cookie: " + known}).status, 303);
  EXPECT_EQ(Kinds("ada"), "new_browser_sign_in new_browser_sign_in");
  // Mail goes out in the order it was queued: the reset link comes after
  // every notice the sign-ins queued.
  ASSERT_EQ(Forgot(world_, "ada").status, 200);
  const auto messages = WaitForMail(2);
  ASSERT_EQ(Subjects(messages), (std::vector<std::string>{kNewSignIn, "Reset your password"}));

  const MailMessage& notice = messages[0];
  EXPECT_EQ(notice.Header("To"), "ada@example.com");
  const std::string body = notice.Body();
  for (const char* part :
       {"\"ada\"", "Address:  203.0.113.9", "Browser:  Firefox on Windows", " UTC\r\n",
        "https://game.example/forgot\r\n", "https://game.example/account\r\n", "\"Sign out everywhere\""})
    EXPECT_NE(body.find(part), std::string::npos) << part << " in\n" << body;
  EXPECT_EQ(body.find("Mozilla"), std::string::npos) << "never the raw header";
  EXPECT_EQ(body.find(kPassword), std::string::npos);
  EXPECT_EQ(body.find(harness::SessionCookie(fresh).substr(3)), std::string::npos);
  EXPECT_EQ(body.find(known.substr(known.find('=') + 1)), std::string::npos);
}

TEST_F(SecurityNoticesTest, EveryChangeWritesItsRowAndItsMailAndNoSecret) {
  REQUIRE_MAIL_SINK(sink_);
  REQUIRE_WORLD(world_);
  using two_factor_test::RecoveryCodesOn;
  std::vector<std::string> secrets = {kPassword, "a new password"};
  const auto enrolled = Enrol(world_, "ada");
  ASSERT_FALSE(enrolled.codes.empty());
  secrets.push_back(enrolled.secret);

  auto replaced =
      world_.PostAs(enrolled.cookie, "/twofactorcodes",
                    "password=correct+horse&code=" + crypto::TotpCode(enrolled.secret, enrolled.step + 1));
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  const auto codes = RecoveryCodesOn(replaced.body);
  ASSERT_GE(codes.size(), 2u);
  secrets.insert(secrets.end(), codes.begin(), codes.end());

  // A sign-in from a new browser with a recovery code.
  const std::string pending = PasswordStep(world_, "ada", kPassword, {FromNewClient()});
  auto signed_in = world_.PostAs(pending, "/logincode", "code=" + codes[0]);
  ASSERT_EQ(signed_in.status, 303) << signed_in.body;
  const std::string cookie = harness::SessionCookie(signed_in);
  ASSERT_EQ(world_.PostAs(cookie, "/twofactoroff", "password=correct+horse&code=" + codes[1]).status, 303);
  auto changed =
      world_.PostAs(cookie, "/changepassword", "current_password=correct+horse&password=a+new+password");
  ASSERT_EQ(changed.status, 303);
  ASSERT_EQ(world_.PostAs(harness::SessionCookie(changed), "/logouteverywhere").status, 303);
  ASSERT_EQ(Forgot(world_, "ada").status, 200);
  auto messages = WaitForMail(9);
  ASSERT_EQ(messages.size(), 9u);
  const std::string token = TokenOf(messages.back());
  ASSERT_NE(token, "");
  secrets.push_back(token);
  ASSERT_EQ(ResetPost(world_, token, "another password").status, 303);
  messages = WaitForMail(10);

  EXPECT_EQ(
      Kinds("ada"),
      "new_browser_sign_in two_factor_on recovery_codes_replaced recovery_code_used new_browser_sign_in "
      "recovery_code_used two_factor_off password_changed signed_out_everywhere password_reset");
  EXPECT_EQ(Subjects(messages),
            (std::vector<std::string>{
                "Two-factor sign-in was turned on", "Your recovery codes were replaced",
                "A recovery code was used to sign in", kNewSignIn, "A recovery code was used to sign in",
                "Two-factor sign-in was turned off", "Your password was changed",
                "Your account was signed out everywhere", "Reset your password", "Your password was reset"}));
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].Header("To"), "ada@example.com");
    if (i == 8) continue;  // the reset mail carries its link
    EXPECT_EQ(messages[i].Header("Content-Type"), "text/plain; charset=utf-8");
    for (const std::string& secret : secrets)
      EXPECT_EQ(messages[i].Body().find(secret), std::string::npos) << messages[i].Header("Subject");
  }
}

TEST_F(SecurityNoticesTest, TenNoticesAnHourAndTheNextCountsTheRest) {
  REQUIRE_MAIL_SINK(sink_);
  REQUIRE_WORLD(world_);
  ASSERT_EQ(world_.Register("ada", kPassword).status, 303);
  ASSERT_EQ(Login("ada", kPassword).status, 303);  // the first: not mailed
  std::string cookie;
  for (int i = 0; i < 12; ++i) {
    const Response r = Login("ada", kPassword);
    ASSERT_EQ(r.status, 303);
    cookie = harness::SessionCookie(r);
  }
  EXPECT_EQ(world_.QueryValue("SELECT count(*) FROM security_events"), "13") << "every event is stored";
  // An hour later (the notices' stamps moved back), the next notice goes out and counts the two held back.
  ASSERT_EQ(world_.db().Exec("UPDATE security_notices SET mailed = array(SELECT t - interval '1 hour'"
                             " FROM unnest(mailed) t)"),
            "");
  ASSERT_EQ(world_.PostAs(cookie, "/changepassword", "current_password=correct+horse&password=a+new+password")
                .status,
            303);
  const auto messages = WaitForMail(11);
  ASSERT_EQ(messages.size(), 11u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(messages[i].Header("Subject"), kNewSignIn);
  EXPECT_EQ(messages[10].Header("Subject"), "Your password was changed");
  EXPECT_NE(messages[10].Body().find("2 earlier events were not mailed"), std::string::npos)
      << messages[10].Body();
  EXPECT_EQ(messages[9].Body().find("not mailed"), std::string::npos);
}

TEST_F(SecurityNoticesTest, FailedSignInsInARowAreOneEvent) {
  REQUIRE_MAIL_SINK(sink_);
  REQUIRE_WORLD(world_);
  ASSERT_EQ(world_.Register("ada", kPassword).status, 303);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Login("ada", "wrong password").status, 200);
  ASSERT_EQ(Forgot(world_, "ada").status, 200);
  const auto messages = WaitForMail(2);
  ASSERT_EQ(Subjects(messages),
            (std::vector<std::string>{"Failed sign-ins to your Player Hub account", "Reset your password"}));
  EXPECT_NE(messages[0].Body().find("Detail:   5 failed sign-ins within 15 minutes"), std::string::npos)
      << messages[0].Body();
  EXPECT_EQ(messages[0].Body().find("wrong password"), std::string::npos);
  EXPECT_EQ(Kinds("ada"), "failed_sign_ins");
}

// Without mail the events are stored and shown, and nothing is sent.
TEST(SecurityActivityPage, ListsTheAccountsOwnEventsNewestFirst) {
  World world;
  REQUIRE_WORLD(world);
  ASSERT_EQ(world.Register("ada", kPassword).status, 303);
  ASSERT_EQ(world.Register("bob", kPassword, "Bob", "B", "bob@example.com").status, 303);
  const std::string bob = world.Login("bob", kPassword);
  ASSERT_EQ(world.PostAs(bob, "/logouteverywhere").status, 303);
  auto ada =
      harness::PostForm(world.port(), "/login", "username=ada&password=correct+horse", {kFirefoxOnWindows});
  ASSERT_EQ(ada.status, 303);
  auto changed = world.PostAs(harness::SessionCookie(ada), "/changepassword",
                              "current_password=correct+horse&password=a+new+password");
  ASSERT_EQ(changed.status, 303);

  const Response page = world.GetAs(harness::SessionCookie(changed), "/account");
  ASSERT_EQ(page.status, 200);
  const auto list = page.body.find("id=\"security-activity\"");
  ASSERT_NE(list, std::string::npos) << page.body;
  const auto changed_at = page.body.find("Password changed", list);
  const auto signed_in_at = page.body.find("Sign-in from a new browser", list);
  ASSERT_NE(changed_at, std::string::npos);
  ASSERT_NE(signed_in_at, std::string::npos);
  EXPECT_LT(changed_at, signed_in_at) << "newest first";
  EXPECT_NE(page.body.find("Firefox on Windows", list), std::string::npos);
  EXPECT_NE(page.body.find("127.0.0.1", list), std::string::npos);
  EXPECT_NE(page.body.find(" UTC", list), std::string::npos);
  EXPECT_EQ(page.body.find("Signed out everywhere", list), std::string::npos) << "bob's event";
  EXPECT_EQ(page.body.find("Mozilla"), std::string::npos);
  EXPECT_EQ(world.QueryValue("SELECT count(*) FROM security_events"), "4");
  EXPECT_EQ(world.QueryValue("SELECT count(*) FROM mail_outbox"), "0");
}

}  // namespace

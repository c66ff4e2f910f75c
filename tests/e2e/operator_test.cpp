// What an operator's siteadmin does to the running site, and the player's
// own download of their data, against the real server and PostgreSQL: a
// locked account signs in neither by password nor at the code step and its
// sessions end; the download holds the account's data and none of its
// secrets, and is limited.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/two_factor_world.hpp"
#include "harness/process.hpp"
#include "harness/world.hpp"
#include "session/signed_value.hpp"

namespace {

using harness::Env;
using harness::Response;
using harness::World;
using nlohmann::json;
using namespace two_factor_test;

constexpr const char* kLocked = "This account is locked. Contact support.";

// Runs siteadmin against the world's database as the operator "grace"; its exit status.
int Siteadmin(World& w, std::vector<std::string> args) {
  args.insert(args.begin(), SITEADMIN_PATH);
  args.push_back("--yes");
  harness::Process run(args,
                       {{"DATABASE_DSN", w.db().Dsn()},
                        {"STRIPE_SECRET_KEY", harness::kStripeKey},
                        {"STRIPE_API_BASE", w.stripe_base()},
                        {"SUDO_USER", "grace"},
                        {"SMTP_URL", std::nullopt}},
                       harness::BuildDir());
  const auto status = run.Wait(std::chrono::seconds(30));
  EXPECT_TRUE(status) << run.Stderr();
  return status.value_or(-1);
}

void ExpectLockedAnswer(const Response& r, const std::string& what) {
  EXPECT_EQ(r.status, 403) << what;
  EXPECT_NE(r.body.find(kLocked), std::string::npos) << what << ": " << r.body;
  EXPECT_NE(r.body.find("id=\"generic-error\""), std::string::npos) << what;
}

std::string LoginPost(const std::string& password) {
  return "username=ada&password=" + harness::FormEscape(password);
}

TEST(OperatorLock, ALockedAccountSignsInByNoMeansUntilUnlocked) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  const std::string cookie = w.Login("ada", "correct horse");
  ASSERT_EQ(w.GetAs(cookie, "/account").status, 200);

  ASSERT_EQ(Siteadmin(w, {"lock", "ada", "--reason", "someone else is in it"}), 0);
  // Its sessions ended: the browser signed in before is sent to log in.
  const Response after = w.GetAs(cookie, "/account");
  EXPECT_EQ(after.status, 303);
  EXPECT_EQ(after.Header("Location"), "/login");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM sessions"), "0");
  // The right password and a wrong one get the same answer: neither is
  // checked, and no failure is counted.
  ExpectLockedAnswer(harness::PostForm(w.port(), "/login", LoginPost("correct horse")), "right password");
  ExpectLockedAnswer(harness::PostForm(w.port(), "/login", LoginPost("wrong horse")), "wrong password");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM login_failures"), "0");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM sessions"), "0");

  ASSERT_EQ(Siteadmin(w, {"unlock", "ada"}), 0);
  const std::string again = w.Login("ada", "correct horse");
  ASSERT_NE(again, "");
  const Response page = w.GetAs(again, "/account");
  EXPECT_EQ(page.status, 200);
  // The player sees both in their activity, under the operator's name.
  EXPECT_NE(page.body.find("Account locked by support</strong> (by grace: someone else is in it)"),
            std::string::npos);
  EXPECT_NE(page.body.find("Account unlocked by support</strong> (by grace)"), std::string::npos);
}

// Locked between the password and the code: the right code signs nobody in,
// and the sign-in waiting for it is over.
TEST(OperatorLock, TheCodeStepOfALockedAccountSignsNobodyIn) {
  World w(Env{{"TWO_FACTOR_KEY", kKey}});
  REQUIRE_WORLD(w);
  const Enrolled ada = Enrol(w, "ada");
  ASSERT_GE(ada.codes.size(), 2u);
  const std::string pending = PasswordStep(w, "ada", "correct horse");

  ASSERT_EQ(Siteadmin(w, {"lock", "ada", "--reason", "lost phone, identity not yet checked"}), 0);
  const std::string sign_ins = "SELECT count(*) FROM security_events WHERE kind = 'new_browser_sign_in'";
  const auto before = w.QueryValue(sign_ins);
  const Response code = w.PostAs(pending, "/logincode", "code=" + ada.codes[0]);
  ExpectLockedAnswer(code, "a right recovery code");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM sessions"), "0");
  EXPECT_EQ(w.QueryValue(sign_ins), before) << "no sign-in to tell of";
  const std::string after = harness::SessionCookie(code);
  const Response again = w.PostAs(after.empty() ? pending : after, "/logincode", "code=" + ada.codes[1]);
  EXPECT_EQ(again.status, 303) << "the sign-in waiting for its code is over";
  EXPECT_EQ(again.Header("Location"), "/login");
  ExpectLockedAnswer(harness::PostForm(w.port(), "/login", LoginPost("correct horse")), "the password again");
}

TEST(DataExport, TheDownloadHoldsTheAccountAndNoSecrets) {
  World w(Env{{"TWO_FACTOR_KEY", kKey}});
  REQUIRE_WORLD(w);
  const Enrolled ada = Enrol(w, "ada");
  ASSERT_FALSE(ada.codes.empty());
  const Response page = w.GetAs(ada.cookie, "/account");
  EXPECT_NE(page.body.find("href=\"/account/export\""), std::string::npos);
  EXPECT_NE(page.body.find("Download your data"), std::string::npos);

  const Response r = w.GetAs(ada.cookie, "/account/export");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Content-Disposition"),
            "attachment; filename=\"player-hub-data-ada.json\"; filename*=UTF-8''player-hub-data-ada.json");
  EXPECT_EQ(r.Header("Cache-Control"), w.GetAs(ada.cookie, "/account").Header("Cache-Control"));
  const json data = json::parse(r.body, nullptr, false);
  ASSERT_FALSE(data.is_discarded()) << r.body;
  EXPECT_EQ(data["format"], "player-hub-data/1");
  EXPECT_EQ(data["account"]["username"], "ada");
  EXPECT_EQ(data["account"]["firstname"], "Ada");
  EXPECT_EQ(data["account"]["email"], "ada@example.com");
  EXPECT_FALSE(data["account"].contains("password"));
  EXPECT_EQ(data["two_factor"]["enabled"], true);
  EXPECT_EQ(data["two_factor"]["recovery_codes_left"], ada.codes.size());
  ASSERT_FALSE(data["sessions"].empty());
  EXPECT_EQ(data["sessions"][0]["address"], "127.0.0.1");
  EXPECT_EQ(data["passkeys"], json::array());
  EXPECT_EQ(data["subscriptions"], json::array());
  ASSERT_FALSE(data["security_events"].empty());
  EXPECT_EQ(data["security_events"][0]["kind"], "two_factor_on");
  EXPECT_EQ(data["security_events"][0]["what"], "Two-factor sign-in turned on");

  // None of what opens the account or a session is in it.
  std::vector<std::string> secrets = ada.codes;
  for (const char* sql :
       {"SELECT password FROM accounts", "SELECT secret FROM two_factor", "SELECT handle::text FROM sessions",
        "SELECT encode(id_hash, 'hex') FROM sessions", "SELECT code_hash FROM recovery_codes"})
    secrets.push_back(w.QueryValue(sql).value_or("?"));
  const auto values =
      session::DecodeSignedValue(harness::kSessionKey, "id", ada.cookie.substr(3), 0, std::time(nullptr));
  ASSERT_TRUE(values);
  secrets.push_back(std::get<std::string>(values->at("sid")));
  for (const std::string& secret : secrets) {
    ASSERT_GE(secret.size(), 8u);
    EXPECT_EQ(r.body.find(secret), std::string::npos) << secret;
  }
  // The download is an event of the account's, mailed as the others are.
  EXPECT_EQ(w.QueryValue("SELECT kind FROM security_events ORDER BY id DESC LIMIT 1"), "data_exported");
}

TEST(DataExport, FiveDownloadsAnHour) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  const std::string cookie = w.Login("ada", "correct horse");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(w.GetAs(cookie, "/account/export").status, 200) << i;
  const Response refused = w.GetAs(cookie, "/account/export");
  EXPECT_EQ(refused.status, 429);
  EXPECT_NE(refused.body.find("Too many downloads of your data. Try again in"), std::string::npos)
      << refused.body;
  const int wait = std::stoi(refused.Header("Retry-After"));
  EXPECT_GT(wait, 3500);
  EXPECT_LE(wait, 3600);
  // Another account has its own count; nobody signed in is sent to log in.
  ASSERT_EQ(w.Register("bob", "correct horse", "Bob", "B", "bob@example.com").status, 303);
  EXPECT_EQ(w.GetAs(w.Login("bob", "correct horse"), "/account/export").status, 200);
  const Response nobody = w.GetAs("", "/account/export");
  EXPECT_EQ(nobody.status, 303);
  EXPECT_EQ(nobody.Header("Location"), "/login");
}

}  // namespace

// Two-factor sign-in against the real server and PostgreSQL: turning it on
// with a code computed from the page's own otpauth link, signing in with a
// code or a recovery code, and every refusal on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "crypto/base32.hpp"
#include "crypto/totp.hpp"
#include "e2e/reset_mail_world.hpp"
#include "e2e/two_factor_world.hpp"
#include "harness/mail_sink.hpp"
#include "harness/world.hpp"
#include "session/signed_value.hpp"

namespace {

using reset_mail_test::ResetMails;

using harness::Env;
using harness::FormEscape;
using harness::Response;
using harness::World;

using namespace two_factor_test;

TEST(TwoFactor, TurnedOnThenSignInTakesEachCodeOnce) {
  World w(Env{{"TWO_FACTOR_KEY", kKey}});
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  const std::string other_browser = w.Login("ada", "correct horse");

  // A wrong first code turns nothing on.
  const std::string cookie = w.Login("ada", "correct horse");
  auto page = w.GetAs(cookie, "/twofactor");
  ASSERT_EQ(page.status, 200);
  const auto secret = SecretOnPage(page.body, "ada");
  ASSERT_TRUE(secret) << page.body;
  EXPECT_NE(page.body.find("id=\"two-factor-secret\""), std::string::npos);
  const std::string wrong = crypto::TotpCode(*secret, NowStep() + 5);
  auto refused = w.PostAs(cookie, "/twofactor", "current_password=correct+horse&code=" + wrong);
  EXPECT_EQ(refused.status, 200);
  EXPECT_NE(refused.body.find(kWrongCode), std::string::npos);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM two_factor WHERE enabled"), "0");

  // The right one turns it on, shows ten recovery codes once, and ends
  // every other session; this browser stays signed in.
  const std::int64_t step = NowStep();
  auto on = w.PostAs(cookie, "/twofactor",
                     "current_password=correct+horse&code=" + crypto::TotpCode(*secret, step));
  ASSERT_EQ(on.status, 200) << on.body;
  const auto codes = RecoveryCodesOn(on.body);
  EXPECT_EQ(codes.size(), 10u);
  const std::string signed_in = harness::SessionCookie(on);
  EXPECT_EQ(w.GetAs(signed_in, "/account").status, 200);
  EXPECT_EQ(w.GetAs(other_browser, "/account").status, 303);
  auto account = w.GetAs(signed_in, "/account");
  EXPECT_NE(account.body.find("Recovery codes left: <span id=\"recovery-codes-left\">10</span>"),
            std::string::npos);
  // The secret is stored sealed, never as the base32 the page showed.
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM two_factor WHERE secret LIKE '%" +
                         crypto::Base32Encode(*secret).substr(0, 8) + "%'"),
            "0");

  // The password alone does not sign in.
  std::string pending = PasswordStep(w, "ada", "correct horse");
  EXPECT_EQ(w.GetAs(pending, "/account").status, 303);
  EXPECT_EQ(w.GetAs(pending, "/logincode").status, 200);
  // The code that turned it on is used; the next step's is not.
  EXPECT_NE(w.PostAs(pending, "/logincode", "code=" + crypto::TotpCode(*secret, step)).body.find(kWrongCode),
            std::string::npos);
  auto in = w.PostAs(pending, "/logincode", "code=" + crypto::TotpCode(*secret, step + 1));
  ASSERT_EQ(in.status, 303) << in.body;
  EXPECT_EQ(in.Header("Location"), "/account");
  EXPECT_EQ(w.GetAs(harness::SessionCookie(in), "/account").status, 200);
  // Replayed, in another sign-in: refused.
  pending = PasswordStep(w, "ada", "correct horse");
  EXPECT_EQ(w.PostAs(pending, "/logincode", "code=" + crypto::TotpCode(*secret, step + 1)).status, 200);

  // A recovery code signs in once, typed in capitals and without its dash too.
  std::string typed = codes[0];
  typed.erase(5, 1);
  for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto recovered = w.PostAs(pending, "/logincode", "code=" + typed);
  ASSERT_EQ(recovered.status, 303) << recovered.body;
  pending = PasswordStep(w, "ada", "correct horse");
  EXPECT_NE(w.PostAs(pending, "/logincode", "code=" + codes[0]).body.find(kWrongCode), std::string::npos);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM recovery_codes"), "9");
}

TEST(TwoFactor, APendingEntryLastsFiveMinutesAndOnlyItsOwn) {
  World w(Env{{"TWO_FACTOR_KEY", kKey}});
  REQUIRE_WORLD(w);
  const Enrolled ada = Enrol(w, "ada");
  ASSERT_FALSE(ada.codes.empty());
  const std::string id = *w.QueryValue("SELECT id FROM accounts WHERE username = 'ada'");
  const std::string generation =
      *w.QueryValue("SELECT session_generation FROM accounts WHERE username = 'ada'");
  auto cookie_until = [&](std::int64_t until) {
    const session::Values values = {{"id", std::int64_t{0}},
                                    {"pending", std::int64_t{std::stoll(id)}},
                                    {"pending_gen", std::int64_t{std::stoll(generation)}},
                                    {"pending_until", until},
                                    {"pending_tried", std::int64_t{0}}};
    auto v = session::EncodeSignedValue(harness::kSessionKey, "id", values, std::time(nullptr));
    return v ? "id=" + *v : std::string();
  };
  const std::int64_t now = std::time(nullptr);
  // Expired: back to the password.
  const std::string expired = cookie_until(now - 1);
  for (const char* method : {"GET", "POST"}) {
    auto r = std::string(method) == "GET" ? w.GetAs(expired, "/logincode")
                                          : w.PostAs(expired, "/logincode", "code=" + ada.codes[1]);
    EXPECT_EQ(r.status, 303) << method;
    EXPECT_EQ(r.Header("Location"), "/login") << method;
  }
  // No entry at all: the same.
  EXPECT_EQ(w.GetAs("", "/logincode").Header("Location"), "/login");
  // Still open: a recovery code signs in.
  EXPECT_EQ(w.PostAs(cookie_until(now + 60), "/logincode", "code=" + ada.codes[1]).status, 303);
}

TEST(TwoFactor, TurningOffTakesThePasswordAndACode) {
  World w(Env{{"TWO_FACTOR_KEY", kKey}});
  REQUIRE_WORLD(w);
  const Enrolled ada = Enrol(w, "ada");
  ASSERT_EQ(ada.codes.size(), 10u);
  const struct {
    std::string password, code;
  } wrong[] = {{"wrong horse", ada.codes[0]}, {"correct horse", "000000"}, {"correct horse", ""}};
  for (const auto& c : wrong) {
    auto r = w.PostAs(ada.cookie, "/twofactoroff",
                      "password=" + FormEscape(c.password) + "&code=" + FormEscape(c.code));
    EXPECT_EQ(r.status, 200) << c.password << " / " << c.code;
    EXPECT_NE(r.body.find("The password or the code is not right."), std::string::npos);
  }
  // A wrong password used up no code.
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM recovery_codes"), "10");

  // New recovery codes replace the old ones.
  auto renewed = w.PostAs(ada.cookie, "/twofactorcodes", "password=correct+horse&code=" + ada.codes[0]);
  ASSERT_EQ(renewed.status, 200);
  const auto fresh = RecoveryCodesOn(renewed.body);
  ASSERT_EQ(fresh.size(), 10u);
  EXPECT_NE(w.PostAs(ada.cookie, "/twofactoroff", "password=correct+horse&code=" + ada.codes[1])
                .body.find("The password or the code is not right."),
            std::string::npos);

  auto off = w.PostAs(ada.cookie, "/twofactoroff", "password=correct+horse&code=" + fresh[0]);
  EXPECT_EQ(off.status, 303);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM two_factor"), "0");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM recovery_codes"), "0");
  // The password alone signs in again.
  EXPECT_NE(w.Login("ada", "correct horse"), "");
  auto r = harness::PostForm(w.port(), "/login", "username=ada&password=correct+horse");
  EXPECT_EQ(r.Header("Location"), "/account");
}

TEST(TwoFactor, AResetKeepsItOn) {
  harness::MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(Env{{"TWO_FACTOR_KEY", kKey},
              {"SMTP_URL", sink.url()},
              {"MAIL_FROM", "noreply@example.com"},
              {"SITE_URL", "http://game.example"}});
  REQUIRE_WORLD(w);
  const Enrolled ada = Enrol(w, "ada");
  EXPECT_EQ(harness::PostForm(w.port(), "/forgot", "username=ada").status, 200);
  auto messages = sink.WaitForSubject("Reset your password", 1);
  ASSERT_FALSE(messages.empty());
  static const std::regex link("/reset\\?token=([A-Za-z0-9_-]{43})");
  std::smatch m;
  const std::string body = messages.back().Body();
  ASSERT_TRUE(std::regex_search(body, m, link));
  EXPECT_EQ(
      harness::PostForm(w.port(), "/reset", "token=" + m[1].str() + "&password=new+horse+battery").status,
      303);
  // The new password still leads to the code, and a code still signs in.
  const std::string pending = PasswordStep(w, "ada", "new horse battery");
  EXPECT_EQ(w.PostAs(pending, "/logincode", "code=" + ada.codes[0]).status, 303);
}

TEST(TwoFactor, TurningItOnTakesTheCurrentPasswordAndKeepsTheSecretShown) {
  World w(Env{{"TWO_FACTOR_KEY", kKey}});
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  const std::string stolen = w.Login("ada", "correct horse");
  auto page = w.GetAs(stolen, "/twofactor");
  const auto secret = SecretOnPage(page.body, "ada");
  ASSERT_TRUE(secret) << page.body;
  // Opened again (or by another site's link): the same secret.
  EXPECT_EQ(SecretOnPage(w.GetAs(stolen, "/twofactor").body, "ada"), secret);

  // The session cookie and the code from the page are not enough.
  const std::string code = crypto::TotpCode(*secret, NowStep());
  for (const char* password : {"", "wrong horse", "wrong horse", "wrong horse", "wrong horse"}) {
    auto r = w.PostAs(stolen, "/twofactor", "current_password=" + FormEscape(password) + "&code=" + code);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("The current password is incorrect"), std::string::npos) << r.body;
  }
  // Counted like the password change's: the fifth wrong one closes the door.
  auto refused = w.PostAs(stolen, "/twofactor", "current_password=correct+horse&code=" + code);
  EXPECT_EQ(refused.status, 429);
  EXPECT_NE(refused.body.find("Too many failed attempts. Try again in"), std::string::npos);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM two_factor WHERE enabled"), "0");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM recovery_codes"), "0");

  // Ten minutes on, the page makes a new secret.
  ASSERT_EQ(w.db().Exec("UPDATE two_factor SET pending_since = now() - interval '10 minutes'"), "");
  const auto later = SecretOnPage(w.GetAs(stolen, "/twofactor").body, "ada");
  ASSERT_TRUE(later);
  EXPECT_NE(*later, *secret);
}

TEST(TwoFactor, WithoutTheKeyAnAccountThatHasItOnIsNotSignedInByItsPassword) {
  World w(Env{{"TWO_FACTOR_KEY", kKey}});
  REQUIRE_WORLD(w);
  const Enrolled ada = Enrol(w, "ada");
  ASSERT_EQ(w.Register("bob", "battery staple").status, 303);
  const std::string pending = PasswordStep(w, "ada", "correct horse");
  // Another instance on the same database, started without the key.
  const auto keyless = w.StartAnother({{"TWO_FACTOR_KEY", std::nullopt}});
  ASSERT_TRUE(keyless->started());
  constexpr const char* kUnavailable = "Two-factor sign-in is not available right now. Try again later.";
  auto login = harness::PostForm(keyless->port(), "/login", "username=ada&password=correct+horse");
  EXPECT_EQ(login.status, 503);
  EXPECT_NE(login.body.find(kUnavailable), std::string::npos) << login.body;
  EXPECT_EQ(harness::SessionCookie(login), "");
  auto code =
      harness::PostForm(keyless->port(), "/logincode", "code=" + ada.codes[0], {"Cookie: " + pending});
  EXPECT_EQ(code.status, 503);
  EXPECT_EQ(harness::SessionCookie(code), "");
  EXPECT_TRUE(keyless->process().WaitForLine(
      "two-factor sign-in is on for the account but TWO_FACTOR_KEY is not set"));
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM recovery_codes"), "10");
  // Accounts without it sign in there as before.
  EXPECT_EQ(
      harness::PostForm(keyless->port(), "/login", "username=bob&password=battery+staple").Header("Location"),
      "/account");
}

TEST(TwoFactor, LoggingOutEndsASignInWaitingForItsCode) {
  World w(Env{{"TWO_FACTOR_KEY", kKey}});
  REQUIRE_WORLD(w);
  const Enrolled ada = Enrol(w, "ada");
  const std::string pending = PasswordStep(w, "ada", "correct horse");
  // Nobody is signed in, so the answer stays the failure it always was.
  auto out = w.PostAs(pending, "/logout");
  EXPECT_EQ(out.status, 500);
  const std::string after = harness::SessionCookie(out);
  ASSERT_NE(after, "");
  auto code = w.PostAs(after, "/logincode", "code=" + ada.codes[0]);
  EXPECT_EQ(code.status, 303);
  EXPECT_EQ(code.Header("Location"), "/login");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM recovery_codes"), "10");
}

TEST(TwoFactor, WithoutAKeyItIsNotOfferedAndABadKeyStopsTheStart) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  const std::string cookie = w.Login("ada", "correct horse");
  EXPECT_NE(w.GetAs(cookie, "/account").body.find("Two-factor sign-in is not available on this site"),
            std::string::npos);
  EXPECT_EQ(w.GetAs(cookie, "/twofactor").Header("Location"), "/account");

  for (const std::string& bad : {std::string(63, 'a'), std::string(64, 'g'), std::string("secret")}) {
    harness::Site site({.env = {{"TWO_FACTOR_KEY", bad}}});
    EXPECT_FALSE(site.started());
    EXPECT_EQ(site.process().Wait(), 1);
    const auto messages = site.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "TWO_FACTOR_KEY: want 64 hexadecimal digits (a 32-byte key)");
  }
}

}  // namespace

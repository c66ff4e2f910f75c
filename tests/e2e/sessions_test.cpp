// Ending sessions, against the real server and PostgreSQL: what a copied
// cookie can still do after a password change, a reset or "sign out
// everywhere", cookies from before session generations, and the cookie and
// headers of a site served over HTTPS.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <regex>
#include <string>

#include "e2e/reset_mail_world.hpp"
#include "harness/mail_sink.hpp"
#include "harness/world.hpp"
#include "session/signed_value.hpp"

namespace {

using reset_mail_test::ResetMails;

using harness::FormEscape;
using harness::MailSink;
using harness::Response;
using harness::World;

// The session cookie pair "id=..." signed with the site's key, carrying values.
std::string CookieWith(const session::Values& values) {
  auto value = session::EncodeSignedValue(harness::kSessionKey, "id", values, std::time(nullptr));
  return value ? "id=" + *value : "";
}

// The values a cookie pair "id=..." carries (empty when it does not verify).
session::Values ValuesOf(const std::string& cookie) {
  auto values =
      session::DecodeSignedValue(harness::kSessionKey, "id", cookie.substr(3), 0, std::time(nullptr));
  return values ? *values : session::Values{};
}

// The gate turns the cookie away as it does a deleted account's: 303 to
// /login, and the cookie rewritten to the signed-out value.
void ExpectSignedOut(World& w, const std::string& cookie, const std::string& which) {
  auto r = w.GetAs(cookie, "/account");
  EXPECT_EQ(r.status, 303) << which;
  EXPECT_EQ(r.Header("Location"), "/login") << which;
  const std::string reset = harness::SessionCookie(r);
  ASSERT_NE(reset, "") << which;
  EXPECT_EQ(ValuesOf(reset).at("id"), session::Value(std::int64_t{0})) << which;
}

std::string ResetToken(World& w, MailSink& sink, const std::string& username) {
  EXPECT_EQ(harness::PostForm(w.port(), "/forgot", "username=" + FormEscape(username)).status, 200);
  auto messages = sink.WaitForSubject("Reset your password", 1);
  if (messages.empty()) return "";
  static const std::regex link("/reset\\?token=([A-Za-z0-9_-]{43})");
  std::smatch match;
  const std::string body = messages.back().Body();
  return std::regex_search(body, match, link) ? match[1].str() : "";
}

// Two browsers signed into one account and a copy of the first one's
// cookie taken before the event. After it, neither old cookie opens a gated
// page; the browser that changed its password goes on with the cookie it
// was given, and the account signs in again with its (new) password.
TEST(Sessions, EachWayOfEndingSessionsStopsCopiedCookies) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  const struct {
    const char* event;
    // Runs the event in the first browser; the cookie it keeps ("" for none)
    // and the password the account has afterwards.
    std::function<std::pair<std::string, std::string>(World&, MailSink&, const std::string&)> run;
  } cases[] = {
      {"password change",
       [](World& w, MailSink&, const std::string& cookie) {
         auto r =
             w.PostAs(cookie, "/changepassword", "current_password=correct+horse&password=new+horse+battery");
         EXPECT_EQ(r.status, 303);
         EXPECT_EQ(r.Header("Location"), "/account");
         EXPECT_EQ(r.All("Set-Cookie").size(), 1u) << "one cookie, with the new generation and the notice";
         return std::pair{harness::SessionCookie(r), std::string("new horse battery")};
       }},
      {"password reset",
       [](World& w, MailSink& sink, const std::string&) {
         const std::string token = ResetToken(w, sink, "ada");
         EXPECT_NE(token, "");
         auto r = harness::PostForm(w.port(), "/reset", "token=" + token + "&password=new+horse+battery");
         EXPECT_EQ(r.status, 303);
         EXPECT_EQ(r.Header("Location"), "/login");
         return std::pair{std::string(), std::string("new horse battery")};
       }},
      {"sign out everywhere",
       [](World& w, MailSink&, const std::string& cookie) {
         auto r = w.PostAs(cookie, "/logouteverywhere");
         EXPECT_EQ(r.status, 303);
         EXPECT_EQ(r.Header("Location"), "/login");
         EXPECT_EQ(ValuesOf(harness::SessionCookie(r)).at("id"), session::Value(std::int64_t{0}))
             << "this browser is signed out too";
         return std::pair{std::string(), std::string("correct horse")};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    World w(harness::Env{{"SMTP_URL", sink.url()},
                         {"MAIL_FROM", "noreply@hub.example"},
                         {"SITE_URL", "https://game.example"}});
    REQUIRE_WORLD(w);
    ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
    const std::string first = w.Login("ada", "correct horse");
    const std::string second = w.Login("ada", "correct horse");
    ASSERT_NE(first, "");
    ASSERT_NE(second, "");
    const std::string copied = first;
    ASSERT_EQ(w.GetAs(copied, "/account").status, 200);
    ASSERT_EQ(w.GetAs(second, "/account").status, 200);

    const auto [kept, password] = c.run(w, sink, first);

    ExpectSignedOut(w, copied, "the copied cookie");
    ExpectSignedOut(w, second, "the other browser");
    EXPECT_EQ(w.QueryValue("SELECT count(*) FROM sessions"), kept.empty() ? "0" : "1")
        << "the rows of the sessions it ended are gone";
    if (!kept.empty()) {
      auto page = w.GetAs(kept, "/account");
      EXPECT_EQ(page.status, 200) << "the browser that made the change stays signed in";
      EXPECT_NE(page.body.find("Your password was changed."), std::string::npos);
    }
    const std::string again = w.Login("ada", password);
    ASSERT_NE(again, "");
    EXPECT_EQ(w.GetAs(again, "/account").status, 200);
  }
}

TEST(Sessions, SignOutEverywhereIsAPostOfASignedInVisitor) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  const std::string cookie = w.Login("ada", "correct horse");
  ASSERT_NE(cookie, "");

  auto page = w.GetAs(cookie, "/account");
  EXPECT_NE(
      page.body.find("<form method=\"post\" action=\"/logouteverywhere\" id=\"logout-everywhere-form\">"),
      std::string::npos);
  auto get = w.GetAs(cookie, "/logouteverywhere");
  EXPECT_EQ(get.status, 303);
  EXPECT_EQ(get.Header("Location"), "/account");
  EXPECT_EQ(w.GetAs(cookie, "/account").status, 200) << "a GET ends nothing";

  auto anonymous = harness::PostForm(w.port(), "/logouteverywhere", "");
  EXPECT_EQ(anonymous.status, 303);
  EXPECT_EQ(anonymous.Header("Location"), "/login");

  // Another site's page cannot end a player's sessions.
  auto cross = harness::PostForm(w.port(), "/logouteverywhere", "",
                                 {"Cookie: " + cookie, "Origin: https://evil.example"});
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(w.GetAs(cookie, "/account").status, 200);
  EXPECT_EQ(w.QueryValue("SELECT session_generation FROM accounts WHERE username = 'ada'"), "0");
}

// A cookie written before generations carries only the account id: it
// counts as generation 0, so it works until the account's sessions are
// first ended. A login writes the account's current generation.
TEST(Sessions, ACookieWithoutAGenerationCountsAsTheFirst) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  const std::int32_t id =
      std::stoi(w.QueryValue("SELECT id FROM accounts WHERE username = 'ada'").value_or("0"));
  const std::string old = CookieWith({{"id", id}});
  ASSERT_NE(old, "");
  auto page = w.GetAs(old, "/account");
  EXPECT_EQ(page.status, 200);
  EXPECT_FALSE(page.Has("Set-Cookie"));

  ASSERT_EQ(w.db().Exec("UPDATE accounts SET session_generation = 3 WHERE id = " + std::to_string(id)), "");
  ExpectSignedOut(w, old, "a cookie without a generation");
  ExpectSignedOut(w, CookieWith({{"id", id}, {"gen", std::int32_t{2}}}), "an older generation");
  const std::string fresh = w.Login("ada", "correct horse");
  const session::Values values = ValuesOf(fresh);
  EXPECT_EQ(values.at("id"), session::Value(id));
  EXPECT_EQ(values.at("gen"), session::Value(std::int32_t{3}));
  EXPECT_EQ(w.GetAs(fresh, "/account").status, 200);
}

// With -production (TLS at the proxy) every cookie is Secure and every
// answer asks browsers for HTTPS only; without it neither, so that plain
// HTTP runs keep working.
TEST(Sessions, ProductionCookiesAreSecureAndAnswersCarryHsts) {
  for (const bool production : {false, true}) {
    SCOPED_TRACE(production);
    World w({}, true, production);
    REQUIRE_WORLD(w);
    ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
    auto login = harness::PostForm(w.port(), "/login", "username=ada&password=correct+horse");
    ASSERT_EQ(login.status, 303);
    const std::string set_cookie = login.Header("Set-Cookie");
    EXPECT_EQ(set_cookie.find("; Secure") != std::string::npos, production) << set_cookie;
    for (const char* path : {"/", "/login", "/static/css/main.css", "/nowhere"}) {
      auto r = harness::Get(w.port(), path);
      EXPECT_EQ(r.Header("Strict-Transport-Security"), production ? "max-age=63072000" : "") << path;
    }
  }
}

}  // namespace

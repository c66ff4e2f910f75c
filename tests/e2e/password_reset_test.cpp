// Forgotten passwords, against the real server, PostgreSQL and a real SMTP
// server on loopback: the form that mails a link, the page the link opens,
// and every way a link can fail to work.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "crypto/hex.hpp"
#include "crypto/sha256.hpp"
#include "reset_mail_world.hpp"

namespace {

using namespace reset_mail_test;

constexpr const char* kLinkClosed = "This link has expired or was already used";

// What the database keeps of a token.
std::string HashHex(const std::string& token) { return crypto::EncodeHex(crypto::Sha256(token)); }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Every account's stored hash, to show that nothing changed.
std::string StoredHashes(World& w) {
  return w
      .QueryValue(
          "SELECT string_agg(username || '=' || coalesce(password, ''), ',' ORDER BY id) FROM accounts")
      .value_or("");
}

bool ShowsResetForm(const Response& r, const std::string& token) {
  return r.body.find("<input type=\"hidden\" name=\"token\" value=\"" + token + "\">") != std::string::npos &&
         r.body.find("id=\"reset-form\"") != std::string::npos;
}

bool ShowsLinkClosed(const Response& r) {
  return r.status == 200 && r.body.find(kLinkClosed) != std::string::npos &&
         r.body.find("id=\"reset-form\"") == std::string::npos;
}

// Registers and asks for a link; the token from its mail, which is the count-th the sink stored.
std::string LinkFor(World& w, MailSink& sink, const std::string& username, size_t count) {
  EXPECT_EQ(Forgot(w, username).status, 200);
  auto messages = WaitForResetMails(sink, count);
  if (messages.size() < count) return "";
  return TokenOf(messages[count - 1]);
}

// Lets the account be sent another link now, as if its last one were over a minute old.
void MinutePassed(World& w) {
  ASSERT_EQ(w.db().Exec("UPDATE password_reset_mails SET sent = sent - interval '61 seconds'"), "");
}

TEST(PasswordReset, ForgottenPasswordJourney) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(MailEnv(sink));
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse", "Ada", "Lovelace", "ada@example.com").status, 303);

  auto form = harness::Get(w.port(), "/forgot");
  EXPECT_EQ(form.status, 200);
  EXPECT_NE(form.body.find("<form method=\"post\" action=\"/forgot\" id=\"forgot-form\">"),
            std::string::npos);
  auto asked = Forgot(w, "ada");
  EXPECT_EQ(asked.status, 200);
  EXPECT_NE(
      asked.body.find("<p class=\"notice\" id=\"notice\" role=\"status\">" + std::string(kLinkSent) + "</p>"),
      std::string::npos)
      << asked.body;

  auto messages = WaitForResetMails(sink, 1);
  ASSERT_EQ(messages.size(), 1u);
  const MailMessage& m = messages[0];
  EXPECT_EQ(m.Header("Delivered-To"), "ada@example.com");
  EXPECT_EQ(m.Header("Return-Path"), "<noreply@hub.example>");
  EXPECT_EQ(m.Header("To"), "ada@example.com");
  EXPECT_EQ(m.Header("From"), "Player Hub <noreply@hub.example>");
  EXPECT_EQ(m.Header("Subject"), "Reset your password");
  EXPECT_TRUE(
      std::regex_match(m.Header("Date"), std::regex(R"(\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d \+0000)")));
  EXPECT_TRUE(std::regex_match(m.Header("Message-ID"), std::regex(R"(<[0-9a-f]{32}@hub\.example>)")));
  const std::string token = TokenOf(m);
  ASSERT_NE(token, "") << m.raw;

  // Only the token's hash is kept, with an expiry an hour ahead.
  EXPECT_EQ(w.QueryValue(
                "SELECT count(*) FROM password_resets WHERE token_hash = decode(" + Quoted(HashHex(token)) +
                ", 'hex') AND NOT used AND expires BETWEEN now() + interval '59 minutes' AND now() + "
                "interval '61 minutes' AND account_id = (SELECT id FROM accounts WHERE username = 'ada')"),
            "1");

  auto page = harness::Get(w.port(), "/reset?token=" + token);
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(ShowsResetForm(page, token)) << page.body;
  EXPECT_EQ(page.Header("Referrer-Policy"), "no-referrer");
  ASSERT_TRUE(w.site().process().WaitForLine("GET /reset?token=REDACTED\n"));

  auto reset = ResetPost(w, token, "new horse battery");
  EXPECT_EQ(reset.status, 303);
  EXPECT_EQ(reset.Header("Location"), "/login");
  EXPECT_EQ(w.Login("ada", "correct horse"), "");
  EXPECT_NE(w.Login("ada", "new horse battery"), "");

  // The link worked once.
  const std::string stored = StoredHashes(w);
  EXPECT_TRUE(ShowsLinkClosed(harness::Get(w.port(), "/reset?token=" + token)));
  EXPECT_TRUE(ShowsLinkClosed(ResetPost(w, token, "third horse battery")));
  EXPECT_EQ(StoredHashes(w), stored);

  // Neither the request lines nor anything else in the log held the token.
  ASSERT_TRUE(w.site().process().WaitForLine("POST /reset\n"));
  EXPECT_EQ(w.site().process().Stderr().find(token), std::string::npos) << w.site().process().Stderr();
}

TEST(PasswordReset, EveryNameGetsTheSameAnswerAndAnAccountOneMailAMinute) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(MailEnv(sink));
  REQUIRE_WORLD(w);
  for (const char* name : {"ada", "carol", "dave"})
    ASSERT_EQ(w.Register(name, "correct horse", "A", "B", std::string(name) + "@example.com").status, 303);
  ASSERT_EQ(w.Register("bob", "correct horse", "Bob", "B", "").status, 303);  // no e-mail address

  // A link for ada; within the minute: ada again, an unknown name, an
  // account without an address, and dave ten times at once. The same page
  // for each; carol's link afterwards shows that nothing else was sent before
  // it (the site sends in order).
  const std::string answer = Forgot(w, "ada").body;
  EXPECT_NE(answer.find(kLinkSent), std::string::npos);
  for (const char* name : {"ada", "nobody", "bob"}) EXPECT_EQ(Forgot(w, name).body, answer) << name;
  std::vector<std::string> at_once;
  for (int i = 0; i < 10; ++i)
    at_once.push_back(harness::RawFormPost("/forgot", "username=dave", {FromNewClient()}));
  for (const auto& r : harness::AllAtOnce(w.port(), at_once)) EXPECT_EQ(r.body, answer);
  EXPECT_EQ(Forgot(w, "carol").body, answer);
  auto messages = WaitForResetMails(sink, 3);
  std::multiset<std::string> to;
  for (const auto& m : messages) to.insert(m.Header("To"));
  EXPECT_EQ(to, (std::multiset<std::string>{"ada@example.com", "dave@example.com", "carol@example.com"}));
  EXPECT_EQ(messages.back().Header("To"), "carol@example.com");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_resets"), "3");

  // A minute on, ada may ask again.
  MinutePassed(w);
  EXPECT_EQ(Forgot(w, "ada").body, answer);
  messages = WaitForResetMails(sink, 4);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3].Header("To"), "ada@example.com");

  // Names that no account can have are told so, and nothing is looked up or sent.
  const struct {
    std::string username, error;
  } bad[] = {
      {"", "This field cannot be blank"},
      {" \t", "This field cannot be blank"},
      {std::string(21, 'a'), "This field is too long (the maximum is 20 characters)"},
      {std::string(5000, 'a'), "This field is too long (the maximum is 20 characters)"},
  };
  MinutePassed(w);
  for (const auto& c : bad) {
    auto r = Forgot(w, c.username);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<p class=\"field-error\" id=\"username-error\">" + c.error + "</p>"),
              std::string::npos)
        << c.username.size();
    EXPECT_EQ(r.body.find(kLinkSent), std::string::npos);
  }
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_resets"), "4");
}

TEST(PasswordReset, ClosedUnknownAndMalformedLinksChangeNothing) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(MailEnv(sink));
  REQUIRE_WORLD(w);
  for (const char* name : {"ada", "bob", "eve"})
    ASSERT_EQ(w.Register(name, "correct horse", "A", "B", std::string(name) + "@example.com").status, 303);

  // An expired link.
  const std::string expired = LinkFor(w, sink, "ada", 1);
  ASSERT_NE(expired, "");
  ASSERT_EQ(w.db().Exec("UPDATE password_resets SET expires = now() - interval '1 second'"), "");

  // The link of an account deleted since: its rows went with it.
  const std::string orphan = LinkFor(w, sink, "eve", 2);
  ASSERT_NE(orphan, "");
  const std::string eve = w.Login("eve", "correct horse");
  ASSERT_NE(eve, "");
  ASSERT_EQ(w.PostAs(eve, "/deleteaccount").status, 303);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_resets WHERE token_hash = decode(" +
                         Quoted(HashHex(orphan)) + ", 'hex')"),
            "0");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_reset_mails"), "1");  // ada's alone

  // bob's open link is never posted here: no other token reaches it.
  const std::string open = LinkFor(w, sink, "bob", 3);
  ASSERT_NE(open, "");
  std::string unknown = open;
  unknown[0] = unknown[0] == 'A' ? 'B' : 'A';

  const struct {
    const char* what;
    std::string token;
  } cases[] = {
      {"expired", expired},
      {"deleted account", orphan},
      {"unknown", unknown},
      {"empty", ""},
      {"short", open.substr(0, 42)},
      {"long", open + "A"},
      {"overlong", std::string(5000, 'A')},
      {"padded", open.substr(0, 42) + "="},
      {"outside the alphabet", "+/" + open.substr(2)},
  };
  const std::string stored = StoredHashes(w);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(ShowsLinkClosed(harness::Get(w.port(), "/reset?token=" + FormEscape(c.token))));
    EXPECT_TRUE(ShowsLinkClosed(ResetPost(w, c.token, "new horse battery")));
  }
  EXPECT_EQ(StoredHashes(w), stored);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_resets WHERE used"), "0");

  // A new password that breaks the rules keeps the link open.
  for (const std::string& weak : {std::string(""), std::string("   "), std::string("seven77")}) {
    auto r = ResetPost(w, open, weak);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(ShowsResetForm(r, open)) << r.body;
    EXPECT_NE(r.body.find("id=\"password-error\""), std::string::npos);
  }
  EXPECT_EQ(StoredHashes(w), stored);
  EXPECT_EQ(ResetPost(w, open, "new horse battery").status, 303);
  EXPECT_NE(w.Login("bob", "new horse battery"), "");
}

TEST(PasswordReset, OfManyPostsOfOneLinkOneSucceedsAndTheAccountsOtherLinksClose) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  // No hashing queue: posts beyond the slots are answered 503 and change nothing.
  World w(MailEnv(sink, {{"PASSWORD_HASH_QUEUE", "0"}}));
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse", "Ada", "L", "ada@example.com").status, 303);
  const std::string first = LinkFor(w, sink, "ada", 1);
  MinutePassed(w);
  const std::string second = LinkFor(w, sink, "ada", 2);
  ASSERT_NE(first, "");
  ASSERT_NE(second, "");

  constexpr int kPosts = 8;
  std::vector<std::string> posts;
  for (int i = 0; i < kPosts; ++i)
    posts.push_back(harness::RawFormPost(
        "/reset", "token=" + first + "&password=" + FormEscape("new password " + std::to_string(i)),
        {FromNewClient()}));
  auto answers = harness::AllAtOnce(w.port(), posts);
  std::vector<int> succeeded;
  for (int i = 0; i < kPosts; ++i) {
    SCOPED_TRACE(i);
    const Response& r = answers[i];
    if (r.status == 303) {
      succeeded.push_back(i);
      EXPECT_EQ(r.Header("Location"), "/login");
    } else if (r.status == 503) {
      EXPECT_EQ(r.Header("Retry-After"), "3");
    } else {
      EXPECT_TRUE(ShowsLinkClosed(r)) << r.status << r.body;
    }
  }
  ASSERT_EQ(succeeded.size(), 1u);
  EXPECT_NE(w.Login("ada", "new password " + std::to_string(succeeded[0])), "");
  EXPECT_EQ(w.Login("ada", "correct horse"), "");

  EXPECT_TRUE(ShowsLinkClosed(harness::Get(w.port(), "/reset?token=" + second)));
  EXPECT_EQ(w.QueryValue("SELECT count(*) FILTER (WHERE used) || '/' || count(*) FROM password_resets"),
            "2/2");
}

TEST(PasswordReset, AMailServerThatRefusesWithdrawsTheLinkAndOneThatHangsKeepsItForTheNextAttempt) {
  const struct {
    MailSink::Mode mode;
    const char* line;
    const char* links_left;
  } cases[] = {
      // Mail 1 is the link that confirms the address, queued at registration.
      {MailSink::Mode::kRefuse, "mail 2 given up after 1 attempt: mail: ", "0"},
      {MailSink::Mode::kHang, "mail 2 not sent (1 attempt), trying again in 60 s: mail: ", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    MailSink sink(c.mode);
    REQUIRE_MAIL_SINK(sink);
    World w(MailEnv(sink, {{"SMTP_TIMEOUT", "1"}}));
    REQUIRE_WORLD(w);
    ASSERT_EQ(w.Register("ada", "correct horse", "Ada", "L", "ada@example.com").status, 303);
    auto r = Forgot(w, "ada");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(kLinkSent), std::string::npos);
    ASSERT_TRUE(w.site().process().WaitForLine(c.line, std::chrono::seconds(30)));
    // A withdrawn link leaves nothing that could reset the password, and the
    // player may ask again at once; a link waiting for its mail stays.
    EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_resets"), c.links_left);
    EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_reset_mails"), c.links_left);
    EXPECT_EQ(w.QueryValue("SELECT count(*) FROM mail_outbox WHERE reset_token_hash IS NOT NULL"),
              c.links_left);
    EXPECT_NE(w.Login("ada", "correct horse"), "");
  }
}

TEST(PasswordReset, WithoutAMailServerTheFormSaysResetsAreUnavailable) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  for (const auto& r : {harness::Get(w.port(), "/forgot"), Forgot(w, "ada")}) {
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Password resets by e-mail are not available on this site."), std::string::npos);
    EXPECT_EQ(r.body.find("id=\"forgot-form\""), std::string::npos);
    EXPECT_EQ(r.body.find(kLinkSent), std::string::npos);
  }
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_reset_mails"), "0");
}

TEST(PasswordReset, MailSettingsThatCannotWorkStopTheStart) {
  const struct {
    Env env;
    std::string message;
  } cases[] = {
      {{{"SMTP_URL", "http://127.0.0.1:25"}, {"MAIL_FROM", "a@example.com"}, {"SITE_URL", kSiteUrl}},
       "SMTP_URL: mail: the server URL must be smtp://host[:port] or smtps://host[:port]"},
      {{{"SMTP_URL", "smtp://127.0.0.1:25"}, {"SITE_URL", kSiteUrl}}, "MAIL_FROM: must be set with SMTP_URL"},
      {{{"SMTP_URL", "smtp://127.0.0.1:25"}, {"MAIL_FROM", "nobody"}, {"SITE_URL", kSiteUrl}},
       "MAIL_FROM: must be an address (noreply@example.com) or Name <noreply@example.com>"},
      {{{"SMTP_URL", "smtp://127.0.0.1:25"}, {"MAIL_FROM", "a@example.com"}, {"SITE_URL", "game.example"}},
       "SITE_URL: must be the site's public address, e.g. https://game.example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    harness::Site site({.env = c.env});
    EXPECT_FALSE(site.started());
    EXPECT_EQ(site.process().Wait(), 1);
    const auto messages = site.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), c.message);
  }
}

}  // namespace

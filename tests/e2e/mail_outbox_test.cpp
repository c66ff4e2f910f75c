// Reset mail that waits in the database until the mail server takes it:
// across a mail server that is down and a restart of the site, bursts, two
// instances sharing the table, a server that defers and then refuses, the
// limit per recipient address, and a user name chosen to pass for the mail's
// own text. The real server, PostgreSQL and an SMTP sink on loopback.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reset_mail_world.hpp"
#include "support/ports.hpp"

namespace {

using namespace reset_mail_test;

constexpr auto kLongWait = std::chrono::seconds(120);

// Accounts p1..pN with addresses p1@example.com.., written straight to the
// database: registering hundreds over HTTP would spend the test on hashing.
void AddAccounts(World& w, int n) {
  ASSERT_EQ(w.db().Exec("INSERT INTO accounts (username, firstname, lastname, email, created)"
                        " SELECT 'p' || i, 'P', 'Q', 'p' || i || '@example.com', now()"
                        " FROM generate_series(1, " +
                        std::to_string(n) + ") i"),
            "");
}

// One account, stored directly: registering through the form would queue a
// mail of its own (the link that confirms the address) ahead of the test's.
void AddAccount(World& w, const std::string& username, const std::string& email) {
  ASSERT_EQ(w.db().Exec("INSERT INTO accounts (username, firstname, lastname, email, created) VALUES ('" +
                        username + "', 'Ada', 'L', '" + email + "', now())"),
            "");
}

std::vector<std::string> ForgotRequests(int from, int to) {
  std::vector<std::string> requests;
  for (int i = from; i <= to; ++i)
    requests.push_back(harness::RawFormPost("/forgot", "username=p" + std::to_string(i), {FromNewClient()}));
  return requests;
}

// Makes every waiting mail due now, as if its next attempt had come.
void AttemptsDue(World& w) { ASSERT_EQ(w.db().Exec("UPDATE mail_outbox SET next_attempt = now()"), ""); }

// Each message's recipient once, and each link once.
void ExpectEachOnce(const std::vector<harness::MailMessage>& messages, size_t count) {
  std::set<std::string> to, tokens;
  for (const auto& m : messages) {
    to.insert(m.Header("To"));
    tokens.insert(TokenOf(m));
  }
  EXPECT_EQ(messages.size(), count);
  EXPECT_EQ(to.size(), count);
  EXPECT_EQ(tokens.size(), count);
  EXPECT_FALSE(tokens.contains(""));
}

TEST(MailOutbox, ALinkAskedForWhileTheMailServerIsDownArrivesOnceItIsBackEvenAfterARestart) {
  const int smtp_port = testsupport::FreePort();
  World w({{"SMTP_URL", "smtp://127.0.0.1:" + std::to_string(smtp_port)},
           {"MAIL_FROM", "Player Hub <noreply@hub.example>"},
           {"SITE_URL", kSiteUrl},
           {"TRUSTED_PROXIES", "127.0.0.1"}});
  REQUIRE_WORLD(w);
  AddAccount(w, "ada", "ada@example.com");
  auto asked = Forgot(w, "ada");
  EXPECT_EQ(asked.status, 200);
  EXPECT_NE(asked.body.find(kLinkSent), std::string::npos);
  ASSERT_TRUE(w.site().process().WaitForLine("mail 1 not sent (1 attempt), trying again in 60 s: mail: ",
                                             std::chrono::seconds(30)));
  EXPECT_EQ(w.QueryValue("SELECT attempts || ' ' || (last_error <> '') || ' ' || (next_attempt > now())"
                         " FROM mail_outbox"),
            "1 true true");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_resets"), "1");

  // The site stops; the mail waits in the database.
  w.site().process().Signal(SIGTERM);
  ASSERT_EQ(w.site().process().Wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM mail_outbox"), "1");

  // The mail server comes back, the site starts again, the next attempt comes.
  MailSink sink(MailSink::Mode::kAccept, "", smtp_port);
  REQUIRE_MAIL_SINK(sink);
  AttemptsDue(w);
  auto again = w.StartAnother();
  ASSERT_TRUE(again->started()) << again->process().Stderr();
  ASSERT_TRUE(again->process().WaitForLine("mail 1 sent after 2 attempts", kLongWait));
  const auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Header("To"), "ada@example.com");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM mail_outbox"), "0");
  // The link works for an hour from when its mail went out.
  EXPECT_EQ(w.QueryValue("SELECT expires > now() + interval '59 minutes' FROM password_resets"), "t");
  const std::string token = TokenOf(messages[0]);
  ASSERT_NE(token, "");
  EXPECT_EQ(
      harness::PostForm(again->port(), "/reset", "token=" + token + "&password=new+horse+battery").status,
      303);
}

TEST(MailOutbox, ABurstOfRequestsSendsEveryMailAndWithdrawsNone) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(MailEnv(sink));
  REQUIRE_WORLD(w);
  constexpr int kAccounts = 300;
  AddAccounts(w, kAccounts);
  for (const auto& r : harness::AllAtOnce(w.port(), ForgotRequests(1, kAccounts))) {
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(kLinkSent), std::string::npos);
  }
  ExpectEachOnce(sink.WaitForMessages(kAccounts, kLongWait), kAccounts);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_resets"), std::to_string(kAccounts));
}

TEST(MailOutbox, TwoInstancesOnOneDatabaseSendEachMailOnce) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(MailEnv(sink));
  REQUIRE_WORLD(w);
  auto other = w.StartAnother();
  ASSERT_TRUE(other->started()) << other->process().Stderr();
  constexpr int kAccounts = 200;
  AddAccounts(w, kAccounts);
  // Half the requests to each instance, at once: both senders find rows due.
  auto to_first =
      std::async(std::launch::async, [&] { return harness::AllAtOnce(w.port(), ForgotRequests(1, 100)); });
  const auto to_other = harness::AllAtOnce(other->port(), ForgotRequests(101, kAccounts));
  for (const auto& r : to_first.get()) EXPECT_EQ(r.status, 200);
  for (const auto& r : to_other) EXPECT_EQ(r.status, 200);
  ExpectEachOnce(sink.WaitForMessages(kAccounts, kLongWait), kAccounts);
  // Nothing is left to send twice.
  for (int i = 0; i < 50 && w.QueryValue("SELECT count(*) FROM mail_outbox") != "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM mail_outbox"), "0");
  EXPECT_EQ(sink.Messages().size(), size_t{kAccounts});
}

TEST(MailOutbox, AServerThatDefersIsTriedAgainAndOneThatRefusesGivesTheLinkUp) {
  const int smtp_port = testsupport::FreePort();
  const int metrics_port = testsupport::FreePort();
  auto sink = std::make_unique<MailSink>(MailSink::Mode::kDefer, "", smtp_port);
  REQUIRE_MAIL_SINK(*sink);
  World w(MailEnv(*sink, {{"METRICS_ADDR", "127.0.0.1:" + std::to_string(metrics_port)}}));
  REQUIRE_WORLD(w);
  AddAccount(w, "ada", "ada@example.com");
  ASSERT_EQ(Forgot(w, "ada").status, 200);
  ASSERT_TRUE(w.site().process().WaitForLine("mail 1 not sent (1 attempt), trying again in 60 s: mail: ",
                                             std::chrono::seconds(30)));
  EXPECT_NE(w.QueryValue("SELECT last_error FROM mail_outbox").value_or("").find("451"), std::string::npos);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_resets"), "1");

  sink.reset();
  MailSink refusing(MailSink::Mode::kRefuse, "", smtp_port);
  REQUIRE_MAIL_SINK(refusing);
  AttemptsDue(w);
  ASSERT_TRUE(w.site().process().WaitForLine("mail 1 given up after 2 attempts: mail: ", kLongWait));
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM mail_outbox"), "0");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_resets"), "0");
  const std::string scrape = harness::Get(metrics_port, "/metrics").body;
  for (const char* series :
       {"mail_sent_total{outcome=\"retry\"} 1", "mail_sent_total{outcome=\"given_up\"} 1",
        "mail_sent_total{outcome=\"sent\"} 0", "mail_outbox_pending 0"})
    EXPECT_NE(scrape.find(std::string("\n") + series + "\n"), std::string::npos) << series << "\n" << scrape;

  // The player may ask again at once: a new link, and a new mail.
  ASSERT_EQ(Forgot(w, "ada").status, 200);
  EXPECT_TRUE(w.site().process().WaitForLine("mail 2 given up after 1 attempt: mail: ", kLongWait));
}

TEST(MailOutbox, AnAddressGetsThreeLinksAnHourWhateverTheAccountsAndThePageTellsNothing) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(MailEnv(sink));
  REQUIRE_WORLD(w);
  AddAccounts(w, 5);
  ASSERT_EQ(w.db().Exec("UPDATE accounts SET email = CASE WHEN id % 2 = 0 THEN 'Shared@Example.com'"
                        " ELSE 'shared@example.com' END WHERE username <> 'p5'"),
            "");
  const std::string unknown = Forgot(w, "nobody").body;
  for (const char* name : {"p1", "p2", "p3", "p4"}) EXPECT_EQ(Forgot(w, name).body, unknown) << name;
  ASSERT_EQ(sink.WaitForMessages(3).size(), 3u);
  // Another address is not held back, and the fourth link never came.
  EXPECT_EQ(Forgot(w, "p5").body, unknown);
  const auto messages = sink.WaitForMessages(4);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3].Header("To"), "p5@example.com");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_resets"), "4");

  // An hour on, the address may be sent links again.
  ASSERT_EQ(
      w.db().Exec("UPDATE reset_mail_recipients SET sent = array(SELECT t - interval '1 hour'"
                  " FROM unnest(sent) t); UPDATE password_reset_mails SET sent = sent - interval '1 hour'"),
      "");
  EXPECT_EQ(Forgot(w, "p4").body, unknown);
  EXPECT_EQ(sink.WaitForMessages(5).size(), 5u);
}

TEST(MailOutbox, AUserNameWithLineBreaksStandsQuotedOnALineOfItsOwn) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  World w(MailEnv(sink));
  REQUIRE_WORLD(w);
  const std::string name = "x,\n\nOpen evil.ex/r\n\n";
  ASSERT_EQ(w.db().Exec("INSERT INTO accounts (username, firstname, lastname, email, created)"
                        " VALUES (E'x,\\n\\nOpen evil.ex/r\\n\\n', '', '', 'x@example.com', now())"),
            "");
  ASSERT_EQ(Forgot(w, name).status, 200);
  const auto messages = sink.WaitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  const std::string body = messages[0].Body();
  EXPECT_NE(body.find("\r\n    \"x,\\n\\nOpen evil.ex/r\\n\\n\"\r\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("\r\nOpen evil.ex/r"), std::string::npos) << body;
  EXPECT_NE(TokenOf(messages[0]), "");
}

}  // namespace

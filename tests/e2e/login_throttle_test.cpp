// Login throttling against the real server and PostgreSQL: the limits per
// name and address, per address and per name, decided before any password
// derivation and shared by every instance on the database; the client
// address behind a trusted proxy; the known-browser exemption; each client's
// share of the hashing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/throttle_world.hpp"
#include "harness/site.hpp"

namespace {

using namespace throttle_test;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int RetryAfter(const Response& r) { return r.Has("Retry-After") ? std::stoi(r.Header("Retry-After")) : -1; }

// "known_browser=<value>" from a response, or "".
std::string KnownBrowserCookie(const Response& r) {
  for (const auto& v : r.All("Set-Cookie"))
    if (v.rfind("known_browser=", 0) == 0) return v.substr(0, v.find(';'));
  return "";
}

void ExpectRefused(const Response& r, int least_wait, int most_wait, const std::string& minutes) {
  EXPECT_EQ(r.status, 429) << r.body;
  const int wait = RetryAfter(r);
  EXPECT_GE(wait, least_wait);
  EXPECT_LE(wait, most_wait);
  EXPECT_TRUE(Has(r.body, "<p class=\"alert\" id=\"generic-error\" role=\"alert\">" +
                              std::string(kRefusedText) + minutes + " minutes.</p>"))
      << r.body;
  EXPECT_TRUE(Has(r.body, "id=\"login-form\""));
  EXPECT_EQ(KnownBrowserCookie(r), "");
  EXPECT_EQ(harness::SessionCookie(r), "");
}

TEST(LoginThrottle, FiveFailuresRefuseTheNameFromThatAddressWithoutADerivation) {
  ThrottleWorld tw;
  REQUIRE_THROTTLE_WORLD(tw);
  ASSERT_EQ(tw->Register("ada", "correct horse").status, 303);

  // A name no account has is counted like a wrong password.
  const struct {
    std::string name, right_password;
  } names[] = {{"ada", "correct horse"}, {"nobody", "any password"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    for (int i = 0; i < 5; ++i) {
      auto failed = tw.LoginFrom("203.0.113.5", n.name, "wrong horse " + std::to_string(i));
      ASSERT_EQ(failed.status, 200);
      EXPECT_TRUE(Has(failed.body, kIncorrect));
    }
    const double derived = tw.Derivations();
    ASSERT_GE(derived, 5);
    ExpectRefused(tw.LoginFrom("203.0.113.5", n.name, n.right_password), 870, 900, "15");
    EXPECT_EQ(tw.Derivations(), derived);  // the right password was never checked
  }
  EXPECT_TRUE(
      tw->site().process().WaitForLine("login refused for 1 attempt in the last second: name \"ada\" from "
                                       "address 203.0.113.5 over its limit"));
  EXPECT_EQ(tw.Metric(R"(login_throttled_total{rule="name_and_address"})"), 2);

  // The same name from another address, and another name from that address, are not refused.
  EXPECT_EQ(tw.LoginFrom("198.51.100.7", "ada", "correct horse").status, 303);
  EXPECT_EQ(tw.LoginFrom("203.0.113.5", "bob", "wrong horse").status, 200);

  // Refused until the oldest of the five leaves the window of 15 minutes.
  auto age_oldest = [&](int seconds) {
    ASSERT_EQ(tw->db().Exec("UPDATE login_failures SET at = now() - interval '" + std::to_string(seconds) +
                            " seconds' WHERE ctid = (SELECT ctid FROM login_failures WHERE username = 'ada'"
                            " AND address = '203.0.113.5' ORDER BY at LIMIT 1)"),
              "");
  };
  age_oldest(890);
  ExpectRefused(tw.LoginFrom("203.0.113.5", "ada", "correct horse"), 8, 10, "1");
  age_oldest(901);
  EXPECT_EQ(tw.LoginFrom("203.0.113.5", "ada", "correct horse").status, 303);
}

TEST(LoginThrottle, ASuccessClearsTheCountAndMarksTheBrowserWithoutSigningItIn) {
  ThrottleWorld tw;
  REQUIRE_THROTTLE_WORLD(tw);
  ASSERT_EQ(tw->Register("ada", "correct horse").status, 303);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(tw.LoginFrom("203.0.113.5", "ada", "wrong horse").status, 200);
    auto signed_in = tw.LoginFrom("203.0.113.5", "ada", "correct horse");
    ASSERT_EQ(signed_in.status, 303);  // in the second round: only because the first cleared the count
    EXPECT_EQ(tw->QueryValue("SELECT count(*) FROM login_failures"), "0");

    std::string set_cookie;
    for (const auto& v : signed_in.All("Set-Cookie"))
      if (v.rfind("known_browser=", 0) == 0) set_cookie = v;
    EXPECT_TRUE(Has(set_cookie, "; Path=/; Expires=")) << set_cookie;
    EXPECT_TRUE(Has(set_cookie, "; Max-Age=31536000; HttpOnly; SameSite=Lax")) << set_cookie;
    // The mark signs nobody in.
    auto account = tw->GetAs(KnownBrowserCookie(signed_in), "/account");
    EXPECT_EQ(account.status, 303);
    EXPECT_EQ(account.Header("Location"), "/login");
  }
}

TEST(LoginThrottle, TwoInstancesOnOneDatabaseShareTheCounts) {
  ThrottleWorld tw;
  REQUIRE_THROTTLE_WORLD(tw);
  ASSERT_EQ(tw->Register("ada", "correct horse").status, 303);
  harness::Site second({.env = {{"DATABASE_DSN", tw->db().Dsn()},
                                {"SESSION_HASH_KEY", harness::kSessionKey},
                                {"STRIPE_API_BASE", tw->stripe_base()},
                                {"STRIPE_SECRET_KEY", harness::kStripeKey},
                                {"TRUSTED_PROXIES", "127.0.0.1"}}});
  ASSERT_TRUE(second.started()) << second.process().Stderr();
  const int ports[] = {tw->port(), second.port()};

  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(ThrottleWorld::LoginAt(ports[i % 2], "203.0.113.5", "ada", "wrong horse").status, 200);
  for (int port : ports) {
    SCOPED_TRACE(port);
    ExpectRefused(ThrottleWorld::LoginAt(port, "203.0.113.5", "ada", "correct horse"), 870, 900, "15");
  }
  // A success on one clears the count that the other sees.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(ThrottleWorld::LoginAt(ports[0], "198.51.100.7", "ada", "wrong horse").status, 200);
  ASSERT_EQ(ThrottleWorld::LoginAt(ports[1], "198.51.100.7", "ada", "correct horse").status, 303);
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(ThrottleWorld::LoginAt(ports[0], "198.51.100.7", "ada", "wrong horse").status, 200);
  EXPECT_EQ(ThrottleWorld::LoginAt(ports[0], "198.51.100.7", "ada", "correct horse").status, 303);
}

TEST(LoginThrottle, ForwardedForNamesTheClientOnlyFromATrustedProxy) {
  const struct {
    const char* trusted;
    int last_status;
  } cases[] = {
      {"", 429},            // every attempt counts against the peer, whatever the header says
      {"127.0.0.1", 303},   // each client has its own count
      {"10.0.0.0/8", 429},  // the peer is not among the trusted
      {"::1,127.0.0.0/8", 303},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusted);
    ThrottleWorld tw(Env{{"TRUSTED_PROXIES", c.trusted}});
    REQUIRE_THROTTLE_WORLD(tw);
    ASSERT_EQ(tw->Register("ada", "correct horse").status, 303);
    for (int i = 1; i <= 5; ++i)
      ASSERT_EQ(tw.LoginFrom("203.0.113." + std::to_string(i), "ada", "wrong horse").status, 200);
    EXPECT_EQ(tw.LoginFrom("203.0.113.6", "ada", "correct horse").status, c.last_status);
    // The request log keeps the peer.
    for (const auto& m : tw->site().Messages())
      if (Has(m, "POST /login")) {
        EXPECT_EQ(m.rfind("127.0.0.1:", 0), 0u) << m;
      }
  }
}

TEST(LoginThrottle, ThePerAddressAndPerNameLimitsSpareABrowserThatSignedIntoTheAccount) {
  ThrottleWorld tw;
  REQUIRE_THROTTLE_WORLD(tw);
  ASSERT_EQ(tw->Register("ada", "correct horse").status, 303);
  ASSERT_EQ(tw->Register("bob", "battery staple").status, 303);
  const std::string ada_browser = KnownBrowserCookie(tw.LoginFrom("192.0.2.1", "ada", "correct horse"));
  const std::string bob_browser = KnownBrowserCookie(tw.LoginFrom("192.0.2.2", "bob", "battery staple"));
  ASSERT_NE(ada_browser, "");
  ASSERT_NE(bob_browser, "");
  std::string forged = ada_browser;
  // A letter of the signed value itself (the last ones may be padding's spare bits).
  forged[forged.size() / 2] = forged[forged.size() / 2] == 'A' ? 'B' : 'A';

  // Credential stuffing from one address: 100 failures over many names within the hour.
  tw.SeedFailures("guess", "203.0.113.5", 60, 600);
  tw.SeedFailures("other guess", "203.0.113.5", 40, 0);
  // Slow guessing of one name from everywhere.
  for (int i = 0; i < 100; ++i) tw.SeedFailures("bob", "198.51.100." + std::to_string(i), 1, 300);

  const struct {
    const char* name;
    std::string client, username, password, cookie;
    int status;
  } cases[] = {
      {"address over its limit", "203.0.113.5", "ada", "correct horse", "", 429},
      {"another account's browser", "203.0.113.5", "ada", "correct horse", bob_browser, 429},
      {"a forged mark", "203.0.113.5", "ada", "correct horse", forged, 429},
      {"the account's own browser", "203.0.113.5", "ada", "correct horse", ada_browser, 303},
      {"name over its limit", "192.0.2.9", "bob", "battery staple", "", 429},
      {"name over its limit, another account's browser", "192.0.2.9", "bob", "battery staple", ada_browser,
       429},
      {"name over its limit, the account's own browser", "192.0.2.9", "bob", "battery staple", bob_browser,
       303},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double derived = tw.Derivations();
    std::vector<std::string> headers;
    if (!c.cookie.empty()) headers.push_back("Cookie: " + c.cookie);
    auto r = tw.LoginFrom(c.client, c.username, c.password, headers);
    if (c.status == 429) {
      // The oldest failure that counts is 10 minutes (address) or 5 minutes (name) old.
      const bool by_address = c.client == "203.0.113.5";
      ExpectRefused(r, by_address ? 2980 : 3280, by_address ? 3000 : 3300, by_address ? "50" : "55");
      EXPECT_EQ(tw.Derivations(), derived);
    } else {
      EXPECT_EQ(r.status, c.status) << r.body;
    }
  }
  EXPECT_EQ(tw.Metric(R"(login_throttled_total{rule="address"})"), 3);
  EXPECT_EQ(tw.Metric(R"(login_throttled_total{rule="name"})"), 2);
  EXPECT_TRUE(tw->site().process().WaitForLine("in the last second: address 203.0.113.5 over its limit"));
  EXPECT_TRUE(tw->site().process().WaitForLine("in the last second: name \"bob\" over its limit"));
}

// The mark vouches for the account's sessions as they were: whatever ends
// them ends a copy of it taken before.
TEST(LoginThrottle, TheBrowserMarkEndsWithTheAccountsSessions) {
  ThrottleWorld tw;
  REQUIRE_THROTTLE_WORLD(tw);
  tw.SeedFailures("guess", "203.0.113.5", 100);
  const struct {
    const char* way;
    std::function<void(const std::string& user, const std::string& session)> end;
  } ways[] = {
      {"a password change",
       [&](const std::string&, const std::string& session) {
         EXPECT_EQ(
             tw->PostAs(session, "/changepassword", "current_password=correct+horse&password=new+horse+1")
                 .status,
             303);
       }},
      {"sign out everywhere",
       [&](const std::string&, const std::string& session) {
         EXPECT_EQ(tw->PostAs(session, "/logouteverywhere").status, 303);
       }},
      {"a reset",
       [&](const std::string& user, const std::string&) {
         std::string token = std::string(43, 'x');  // a token's length and alphabet
         token.replace(0, user.size(), user);
         ASSERT_EQ(
             tw->db().Exec("INSERT INTO password_resets (token_hash, account_id, expires)"
                           " SELECT sha256('" +
                           token + "'), id, now() + interval '1 hour' FROM accounts WHERE username = '" +
                           user + "'"),
             "");
         EXPECT_EQ(harness::PostForm(tw->port(), "/reset", "token=" + token + "&password=new+horse+1").status,
                   303);
       }},
  };
  int n = 0;
  for (const auto& c : ways) {
    SCOPED_TRACE(c.way);
    const std::string user = "player" + std::to_string(++n);
    ASSERT_EQ(tw->Register(user, "correct horse").status, 303);
    auto signed_in = tw.LoginFrom("192.0.2.1", user, "correct horse");
    const std::string mark = KnownBrowserCookie(signed_in);
    ASSERT_NE(mark, "");
    const std::vector<std::string> copy = {"Cookie: " + mark};
    EXPECT_EQ(tw.LoginFrom("203.0.113.5", user, "correct horse", copy).status, 303);
    c.end(user, harness::SessionCookie(signed_in));
    // Refused before any password is checked, the old one or the new.
    EXPECT_EQ(tw.LoginFrom("203.0.113.5", user, "correct horse", copy).status, 429);
  }
}

// One address may have two derivations running or queued; beyond them its
// requests are refused at once, while another address is served.
TEST(LoginThrottle, AnAddressBeyondItsShareOfHashingIsRefusedAtOnce) {
  ThrottleWorld tw;
  REQUIRE_THROTTLE_WORLD(tw);
  const double derived = tw.Derivations();
  std::vector<std::string> requests;
  for (int i = 0; i < 16; ++i)
    requests.push_back(harness::RawFormPost("/login",
                                            "username=guess" + std::to_string(i) + "&password=wrong+horse",
                                            {Forwarded(i % 8 == 7 ? "198.51.100.7" : "203.0.113.5")}));
  auto answers = harness::AllAtOnce(tw->port(), requests);
  int checked = 0, refused = 0;
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const Response& r = answers[i];
    if (i % 8 == 7) {
      EXPECT_EQ(r.status, 200);  // the other address
    } else if (r.status == 429) {
      ++refused;
      EXPECT_EQ(r.Header("Retry-After"), "1");
      EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    } else {
      EXPECT_EQ(r.status, 200) << r.body;
    }
    checked += r.status == 200;
  }
  EXPECT_GE(refused, 1);
  EXPECT_EQ(tw.Derivations() - derived, checked);
  EXPECT_EQ(tw.Metric(R"(login_throttled_total{rule="hashing_share"})"), refused);
  EXPECT_EQ(tw.Metric("password_hash_refused_total"), 0);  // nobody met a full queue
}

// A home connection is given a whole IPv6 /64: every address of it is one
// client for each per-address rule and for the share of hashing.
TEST(LoginThrottle, EveryAddressOfAnIpv6Slash64IsOneClient) {
  // Reset links are queued for a mail server that is never reached.
  ThrottleWorld tw(Env{{"SMTP_URL", "smtp://127.0.0.1:" + std::to_string(testsupport::FreePort())},
                       {"MAIL_FROM", "noreply@example.com"},
                       {"SITE_URL", "http://game.example"}});
  REQUIRE_THROTTLE_WORLD(tw);
  ASSERT_EQ(tw->Register("ada", "correct horse").status, 303);
  int host = 0;
  auto in = [&host](const std::string& net) { return net + "::" + std::to_string(++host); };

  // Per name and address.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tw.LoginFrom(in("2001:db8:1:2"), "ada", "wrong horse").status, 200);
  EXPECT_EQ(tw.LoginFrom(in("2001:db8:1:2"), "ada", "correct horse").status, 429);
  EXPECT_EQ(tw.LoginFrom(in("2001:db8:1:3"), "ada", "correct horse").status, 303);

  // Per address, over all names.
  tw.SeedFailures("other names", "2001:db8:5:6::/64", 99);
  EXPECT_EQ(tw.LoginFrom(in("2001:db8:5:6"), "guess", "wrong horse").status, 200);
  EXPECT_EQ(tw.LoginFrom(in("2001:db8:5:6"), "guess", "wrong horse").status, 429);

  // Reset link requests.
  auto forgot = [&](const std::string& client) {
    return harness::PostForm(tw->port(), "/forgot", "username=ada", {Forwarded(client)}).status;
  };
  for (int i = 0; i < 10; ++i) EXPECT_EQ(forgot(in("2001:db8:7:8")), 200);
  EXPECT_EQ(forgot(in("2001:db8:7:8")), 429);
  EXPECT_EQ(forgot(in("2001:db8:7:9")), 200);

  // The share of hashing: two derivations at once.
  std::vector<std::string> requests;
  for (int i = 0; i < 16; ++i)
    requests.push_back(harness::RawFormPost("/login",
                                            "username=guess" + std::to_string(i) + "&password=wrong+horse",
                                            {Forwarded(in("2001:db8:9:a"))}));
  int refused = 0;
  for (const Response& r : harness::AllAtOnce(tw->port(), requests)) refused += r.status == 429;
  EXPECT_GE(refused, 1);

  EXPECT_EQ(tw.Metric(R"(login_throttled_total{rule="name_and_address"})"), 1);
  EXPECT_EQ(tw.Metric(R"(login_throttled_total{rule="address"})"), 1);
  EXPECT_EQ(tw.Metric(R"(login_throttled_total{rule="reset_requests"})"), 1);
  EXPECT_EQ(tw.Metric(R"(login_throttled_total{rule="hashing_share"})"), refused);
  EXPECT_TRUE(tw->site().process().WaitForLine("address 2001:db8:5:6::/64 over its limit"));
}

// Rows older than the longest window are deleted by the housekeeping of an
// instance once it has written rows itself, and the gauge tells how many are
// kept. An instance that writes none never connects for it.
TEST(LoginThrottle, HousekeepingDeletesRowsOlderThanAnHour) {
  ThrottleWorld tw;
  REQUIRE_THROTTLE_WORLD(tw);
  tw.SeedFailures("old", "203.0.113.5", 30, 3601);
  tw.SeedFailures("recent", "203.0.113.5", 3, 3500);
  ASSERT_EQ(
      tw->db().Exec(
          "INSERT INTO reset_requests (address, at) VALUES ('203.0.113.5', now() - interval '2 hours')"),
      "");
  const int metrics_port = testsupport::FreePort();
  harness::Site second({.env = {{"DATABASE_DSN", tw->db().Dsn()},
                                {"SESSION_HASH_KEY", harness::kSessionKey},
                                {"METRICS_ADDR", "127.0.0.1:" + std::to_string(metrics_port)}}});
  ASSERT_TRUE(second.started()) << second.process().Stderr();
  ASSERT_TRUE(second.process().WaitForPort(metrics_port));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(tw->QueryValue("SELECT count(*) FROM login_failures"), "33");

  // A failure recorded there: the old rows go, the recent ones and the new one stay.
  ASSERT_EQ(ThrottleWorld::LoginAt(second.port(), "", "nobody", "wrong horse").status, 200);
  double kept = -1;
  for (int i = 0; i < 100 && kept != 4; ++i) {
    kept = SampleOf(harness::Get(metrics_port, "/metrics").body,
                    R"(login_throttle_rows{table="login_failures"})");
    if (kept != 4) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(kept, 4);
  EXPECT_EQ(tw->QueryValue("SELECT string_agg(DISTINCT username, ',' ORDER BY username) FROM login_failures"),
            "nobody,recent");
  EXPECT_EQ(tw->QueryValue("SELECT count(*) FROM reset_requests"), "0");
}

}  // namespace

// Passwords from breach lists, against the real server, PostgreSQL and the
// fake range API (tools/fakebreach): every form that takes a new password
// refuses a listed one, what an API that fails means (open or closed), the
// notice after signing in with a listed password, and that only prefixes of
// hashes ever leave the site.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "harness/fake_breach.hpp"
#include "throttle_world.hpp"
#include "two_factor_world.hpp"

namespace {

using harness::Env;
using harness::FakeBreach;
using harness::FormEscape;
using harness::Response;
using throttle_test::ThrottleWorld;

constexpr const char* kBreached = "This password has appeared in a data breach elsewhere. Choose another.";
constexpr const char* kCannotCheck = "Passwords cannot be checked right now. Please try again in a minute.";
constexpr const char* kNotice =
    "<p class=\"notice\" id=\"notice\" role=\"status\">Your password appeared in a data breach elsewhere. "
    "Change it.</p>";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A site whose range API is the fake, with its metrics.
struct BreachWorld {
  FakeBreach fake;
  ThrottleWorld site;

  explicit BreachWorld(const std::string& on_failure = "open",
                       const std::vector<std::string>& listed = {"password1", "qwertyuiop"}, Env extra = {})
      : fake(listed), site(WithRangeApi(fake, on_failure, std::move(extra))) {}

  static Env WithRangeApi(const FakeBreach& fake, const std::string& on_failure, Env env) {
    env["PASSWORD_BREACH_URL"] = fake.url();
    env["PASSWORD_BREACH_FAIL"] = on_failure;
    return env;
  }

  double Checks(const std::string& outcome) {
    return site.Metric("password_breach_checks_total{outcome=\"" + outcome + "\"}");
  }
  std::string StoredHash(const std::string& username) {
    return site->QueryValue("SELECT password FROM accounts WHERE username = '" + username + "'").value_or("");
  }
  // An open reset link for the account, as a mail would have brought it: its token.
  std::string ResetLink(const std::string& username) {
    const std::string token = crypto::EncodeBase64UrlNoPad(crypto::RandomBytes(32).value());
    EXPECT_EQ(
        site->db().Exec("INSERT INTO password_resets (token_hash, account_id, expires) SELECT '\\x" +
                        crypto::EncodeHex(crypto::Sha256(token)) +
                        "', id, now() + interval '1 hour' FROM accounts WHERE username = '" + username + "'"),
        "");
    return token;
  }
  Response Reset(const std::string& token, const std::string& password) {
    return harness::PostForm(site->port(), "/reset",
                             "token=" + FormEscape(token) + "&password=" + FormEscape(password));
  }
  Response Change(const std::string& cookie, const std::string& current, const std::string& password) {
    return site->PostAs(cookie, "/changepassword",
                        "current_password=" + FormEscape(current) + "&password=" + FormEscape(password));
  }
};

#define REQUIRE_BREACH_WORLD(bw)                       \
  do {                                                 \
    ASSERT_TRUE((bw).fake.ready()) << (bw).fake.why(); \
    REQUIRE_THROTTLE_WORLD((bw).site);                 \
  } while (0)

// Every request the fake received was a 5-digit prefix, padded.
void ExpectOnlyPrefixes(const FakeBreach& fake, size_t at_least) {
  const auto received = fake.Requests();
  EXPECT_GE(received.size(), at_least);
  for (const auto& r : received) {
    EXPECT_TRUE(std::regex_match(r.target, std::regex("/range/[0-9A-F]{5}"))) << r.target;
    EXPECT_EQ(r.add_padding, "true") << r.target;
  }
}

TEST(BreachedPasswords, EveryFormRefusesAListedPasswordAndTakesAnother) {
  BreachWorld bw;
  REQUIRE_BREACH_WORLD(bw);
  auto& w = bw.site.world();
  const std::string field_error = std::string(">") + kBreached + "</p>";

  // Registration: refused before any derivation or Stripe call, nothing stored.
  const double derivations = bw.site.Derivations();
  auto refused = w.Register("ada", "password1");
  EXPECT_EQ(refused.status, 200);
  EXPECT_TRUE(Has(refused.body, "<p class=\"field-error\" id=\"password-error\">" + std::string(kBreached)))
      << refused.body;
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM accounts"), "0");
  EXPECT_TRUE(w.Stripe("GET", "/_test/calls").empty());
  EXPECT_EQ(bw.site.Derivations(), derivations);
  ASSERT_EQ(w.Register("ada", "correct horse battery").status, 303);

  // The password change, before the current password is even derived.
  const std::string cookie = w.Login("ada", "correct horse battery");
  ASSERT_NE(cookie, "");
  const std::string hash = bw.StoredHash("ada");
  const double before_change = bw.site.Derivations();
  auto change = bw.Change(cookie, "correct horse battery", "qwertyuiop");
  EXPECT_EQ(change.status, 200);
  EXPECT_TRUE(
      Has(change.body, "<p class=\"field-error\" id=\"new-password-error\">" + std::string(kBreached)))
      << change.body;
  EXPECT_EQ(bw.StoredHash("ada"), hash);
  EXPECT_EQ(bw.site.Derivations(), before_change);
  auto changed = bw.Change(cookie, "correct horse battery", "another fine horse");
  EXPECT_EQ(changed.status, 303);
  EXPECT_NE(bw.StoredHash("ada"), hash);

  // The reset page: the link stays open after a refusal.
  const std::string token = bw.ResetLink("ada");
  const std::string changed_hash = bw.StoredHash("ada");
  auto reset = bw.Reset(token, "password1");
  EXPECT_EQ(reset.status, 200);
  EXPECT_TRUE(Has(reset.body, "<p class=\"field-error\" id=\"password-error\">" + std::string(kBreached)))
      << reset.body;
  EXPECT_TRUE(Has(reset.body, "id=\"reset-form\""));
  EXPECT_EQ(bw.StoredHash("ada"), changed_hash);
  auto done = bw.Reset(token, "yet another fine horse");
  EXPECT_EQ(done.status, 303);
  EXPECT_EQ(done.Header("Location"), "/login");
  EXPECT_NE(bw.StoredHash("ada"), changed_hash);

  // Three refusals; three new passwords and the sign-in's password were clean.
  EXPECT_EQ(bw.Checks("breached"), 3);
  EXPECT_EQ(bw.Checks("clean"), 4);
  EXPECT_EQ(bw.Checks("unavailable"), 0);
  ExpectOnlyPrefixes(bw.fake, 7);
}

// How the fake fails, in the order the tests try it: the fake stopped last.
struct Failure {
  const char* name;
  FakeBreach::Mode mode;
  bool stop;
};
constexpr Failure kFailures[] = {
    {"garbage", FakeBreach::Mode::kGarbage, false},
    {"hanging", FakeBreach::Mode::kHang, false},
    {"stopped", FakeBreach::Mode::kAnswer, true},
};

void Fail(BreachWorld& bw, const Failure& failure) {
  if (failure.stop) return bw.fake.Stop();
  ASSERT_TRUE(bw.fake.SetMode(failure.mode));
}

// Waits until the log's lines about failed checks count the given number of failures.
bool WaitForLoggedFailures(const harness::Site& site, int failures) {
  static const std::regex line(
      R"(^password breach check unavailable for (\d+) attempts? in the last second: .+)");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    int logged = 0;
    std::smatch m;
    for (const std::string& message : site.Messages())
      if (std::regex_match(message, m, line)) logged += std::stoi(m[1]);
    if (logged == failures) return true;
    if (logged > failures || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST(BreachedPasswords, OpenLetsPasswordsThroughWhileTheApiFailsAndLogsIt) {
  BreachWorld bw("open");
  REQUIRE_BREACH_WORLD(bw);
  auto& w = bw.site.world();
  int n = 0;
  for (const Failure& failure : kFailures) {
    SCOPED_TRACE(failure.name);
    Fail(bw, failure);
    const std::string name = "open" + std::to_string(++n);
    EXPECT_EQ(w.Register(name, "password1").status, 303);
    EXPECT_NE(bw.StoredHash(name), "");
    EXPECT_EQ(bw.Checks("unavailable"), n);
  }
  EXPECT_EQ(bw.Checks("breached"), 0);
  // A line a second at most, counting the failures it stands for: three in all.
  EXPECT_TRUE(WaitForLoggedFailures(w.site(), 3)) << w.site().process().Stderr();
  ExpectOnlyPrefixes(bw.fake, 2);
}

TEST(BreachedPasswords, ClosedRefusesNewPasswordsWhileTheApiFails) {
  BreachWorld bw("closed");
  REQUIRE_BREACH_WORLD(bw);
  auto& w = bw.site.world();
  ASSERT_EQ(w.Register("ada", "correct horse battery").status, 303);
  const std::string cookie = w.Login("ada", "correct horse battery");
  ASSERT_NE(cookie, "");
  const std::string token = bw.ResetLink("ada");
  const std::string hash = bw.StoredHash("ada");
  auto expect_refused = [&](const Response& r) {
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(r.Header("Retry-After"), "");
    EXPECT_TRUE(Has(r.body, kCannotCheck)) << r.body;
    EXPECT_EQ(bw.StoredHash("ada"), hash);
  };
  for (const Failure& failure : kFailures) {
    SCOPED_TRACE(failure.name);
    Fail(bw, failure);
    expect_refused(w.Register("bob", "correct horse battery"));
    expect_refused(bw.Change(cookie, "correct horse battery", "another fine horse"));
    expect_refused(bw.Reset(token, "another fine horse"));
    EXPECT_EQ(w.QueryValue("SELECT count(*) FROM accounts WHERE username = 'bob'"), "0");
  }
  EXPECT_EQ(bw.Checks("unavailable"), 9);
  // Signing in refuses nothing, whatever the API does.
  EXPECT_NE(w.Login("ada", "correct horse battery"), "");
}

TEST(BreachedPasswords, SigningInWithAListedPasswordShowsANoticeOnce) {
  BreachWorld bw("open");
  REQUIRE_BREACH_WORLD(bw);
  auto& w = bw.site.world();
  // Registered while the API answered garbage (open: let through).
  ASSERT_TRUE(bw.fake.SetMode(FakeBreach::Mode::kGarbage));
  ASSERT_EQ(w.Register("ada", "password1").status, 303);
  ASSERT_TRUE(bw.fake.SetMode(FakeBreach::Mode::kAnswer));
  ASSERT_EQ(w.Register("bob", "correct horse battery").status, 303);

  const std::string cookie = w.Login("ada", "password1");
  ASSERT_NE(cookie, "");
  auto page = w.GetAs(cookie, "/account");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(Has(page.body, kNotice)) << page.body;
  EXPECT_LT(page.body.find(kNotice), page.body.find("id=\"change-password-form\""));
  const std::string after = harness::SessionCookie(page);
  ASSERT_NE(after, "");
  EXPECT_FALSE(Has(w.GetAs(after, "/account").body, "id=\"notice\""));

  const std::string clean = w.Login("bob", "correct horse battery");
  ASSERT_NE(clean, "");
  EXPECT_FALSE(Has(w.GetAs(clean, "/account").body, "id=\"notice\""));

  // A hanging API delays the sign-in by its time limit at most, and shows nothing.
  ASSERT_TRUE(bw.fake.SetMode(FakeBreach::Mode::kHang));
  const std::string unchecked = w.Login("ada", "password1");
  ASSERT_NE(unchecked, "");
  EXPECT_FALSE(Has(w.GetAs(unchecked, "/account").body, "id=\"notice\""));
  ExpectOnlyPrefixes(bw.fake, 3);
}

TEST(BreachedPasswords, WithTwoFactorSignInTheNoticeShowsOnceTheCodeIsRight) {
  // Enrolment registers with "correct horse": listed here, let through while the API answers garbage.
  BreachWorld bw("open", {"correct horse"}, {{"TWO_FACTOR_KEY", two_factor_test::kKey}});
  REQUIRE_BREACH_WORLD(bw);
  auto& w = bw.site.world();
  ASSERT_TRUE(bw.fake.SetMode(FakeBreach::Mode::kGarbage));
  const two_factor_test::Enrolled enrolled = two_factor_test::Enrol(w, "ada");
  ASSERT_FALSE(enrolled.codes.empty());
  ASSERT_TRUE(bw.fake.SetMode(FakeBreach::Mode::kAnswer));

  const std::string pending = two_factor_test::PasswordStep(w, "ada", "correct horse");
  auto in = w.PostAs(pending, "/logincode", "code=" + enrolled.codes[0]);
  ASSERT_EQ(in.status, 303);
  auto page = w.GetAs(harness::SessionCookie(in), "/account");
  EXPECT_TRUE(Has(page.body, kNotice)) << page.body;
  ExpectOnlyPrefixes(bw.fake, 3);
}

}  // namespace

// The limits on guessing two-factor codes, against the real server and
// PostgreSQL behind a trusted proxy, so that each request can come from an
// address of its own: wrong codes count per account whatever the address
// and however often the password is entered, a sign-in takes three, and
// attempts sent at once are counted before any is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/throttle_world.hpp"
#include "e2e/two_factor_world.hpp"

namespace {

using namespace throttle_test;
using two_factor_test::Enrol;
using two_factor_test::Enrolled;
using two_factor_test::kKey;
using two_factor_test::kWrongCode;
using two_factor_test::NowStep;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool SetsKnownBrowser(const Response& r) {
  const auto cookies = r.All("Set-Cookie");
  return std::ranges::any_of(cookies, [](const std::string& v) { return v.starts_with("known_browser="); });
}

class Guesser {
 public:
  explicit Guesser(ThrottleWorld& tw) : tw_(tw) {}

  // Every request from an address of its own: no per-address rule applies.
  std::string NextClient() { return "198.51.100." + std::to_string(++clients_); }

  // The password step of a new sign-in: the pending entry's cookie.
  Response SignIn() { return tw_.LoginFrom(NextClient(), "ada", "correct horse"); }

  Response Code(const std::string& pending, const std::string& code) {
    return harness::PostForm(tw_->port(), "/logincode", "code=" + FormEscape(code),
                             {"Cookie: " + pending, Forwarded(NextClient())});
  }

  std::string CodesTried() { return tw_->QueryValue("SELECT codes_tried FROM two_factor").value_or("?"); }

 private:
  ThrottleWorld& tw_;
  int clients_ = 0;
};

// A code of the account's secret that is not the current one.
std::string WrongCode(const Enrolled& e) { return crypto::TotpCode(e.secret, NowStep() + 100); }

TEST(TwoFactorLimits, WrongCodesCountPerAccountHoweverOftenThePasswordIsEntered) {
  ThrottleWorld tw(Env{{"TWO_FACTOR_KEY", kKey}});
  REQUIRE_THROTTLE_WORLD(tw);
  const Enrolled ada = Enrol(tw.world(), "ada");
  ASSERT_EQ(ada.codes.size(), 10u);
  Guesser g(tw);

  // A sign-in takes three wrong codes, then ends; a copy of its cookie
  // taken before brings no more.
  auto step = g.SignIn();
  ASSERT_EQ(step.Header("Location"), "/logincode");
  EXPECT_FALSE(SetsKnownBrowser(step));  // the password alone vouches for no browser
  const std::string first = harness::SessionCookie(step);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Has(g.Code(first, WrongCode(ada)).body, kWrongCode));
  auto third = g.Code(first, WrongCode(ada));
  EXPECT_EQ(third.status, 303);
  EXPECT_EQ(third.Header("Location"), "/login");
  EXPECT_EQ(g.Code(first, WrongCode(ada)).Header("Location"), "/login");
  EXPECT_EQ(g.CodesTried(), "3");

  // Entering the password again gives two more tries, then every code for
  // the account is refused, right ones too, on every page that takes one.
  const std::string second = harness::SessionCookie(g.SignIn());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(g.Code(second, WrongCode(ada)).status, 200);
  for (int sign_in = 0; sign_in < 3; ++sign_in) {
    const std::string pending = harness::SessionCookie(g.SignIn());
    for (const std::string& code : {WrongCode(ada), ada.codes[0], crypto::TotpCode(ada.secret, NowStep())}) {
      auto r = g.Code(pending, code);
      EXPECT_EQ(r.status, 429) << r.body;
      EXPECT_GE(std::stoi(r.Header("Retry-After").empty() ? "0" : r.Header("Retry-After")), 800);
      EXPECT_TRUE(Has(r.body, std::string(kRefusedText) + "15 minutes."));
    }
  }
  for (const char* page : {"/twofactoroff", "/twofactorcodes"}) {
    auto r = tw->PostAs(ada.cookie, page, "password=correct+horse&code=" + ada.codes[1]);
    EXPECT_EQ(r.status, 429) << page;
  }
  EXPECT_EQ(g.CodesTried(), "5");
  EXPECT_EQ(tw->QueryValue("SELECT count(*) FROM recovery_codes"), "10");
  EXPECT_EQ(tw.Metric(R"(login_throttled_total{rule="two_factor_code"})"), 11);
  EXPECT_TRUE(tw->site().process().WaitForLine("over its limit of wrong codes"));

  // Once the window has room again the right code signs in, marks the
  // browser, and that alone clears the wrong ones.
  ASSERT_EQ(tw->db().Exec("UPDATE two_factor SET code_failures ="
                          " ARRAY(SELECT t - interval '15 minutes' FROM unnest(code_failures) t)"),
            "");
  ASSERT_EQ(tw->db().Exec("UPDATE two_factor SET code_failures = code_failures || now()"), "");
  const std::string last = harness::SessionCookie(g.SignIn());
  auto in = g.Code(last, crypto::TotpCode(ada.secret, std::max(NowStep(), ada.step + 1)));
  ASSERT_EQ(in.status, 303) << in.body;
  EXPECT_EQ(in.Header("Location"), "/account");
  EXPECT_TRUE(SetsKnownBrowser(in));
  EXPECT_EQ(tw->QueryValue("SELECT cardinality(code_failures) FROM two_factor"), "0");
}

TEST(TwoFactorLimits, CodesSentAtOnceAreCountedBeforeAnyIsChecked) {
  ThrottleWorld tw(Env{{"TWO_FACTOR_KEY", kKey}});
  REQUIRE_THROTTLE_WORLD(tw);
  const Enrolled ada = Enrol(tw.world(), "ada");
  Guesser g(tw);
  // Only attempts that were counted are checked: codes_tried says how many were.
  auto all_at_once = [&](const std::string& pending) {
    std::vector<std::string> requests;
    for (int i = 0; i < 30; ++i)
      requests.push_back(harness::RawFormPost("/logincode", "code=" + WrongCode(ada),
                                              {"Cookie: " + pending, Forwarded(g.NextClient())}));
    for (const Response& r : harness::AllAtOnce(tw->port(), requests))
      EXPECT_TRUE(r.status == 200 || r.status == 303 || r.status == 429) << r.status;
  };
  // One sign-in: three.
  all_at_once(harness::SessionCookie(g.SignIn()));
  EXPECT_EQ(g.CodesTried(), "3");
  // Another with the account one short of its limit: one more.
  ASSERT_EQ(tw->db().Exec("UPDATE two_factor SET code_failures = code_failures || now()"), "");
  all_at_once(harness::SessionCookie(g.SignIn()));
  EXPECT_EQ(g.CodesTried(), "4");
  EXPECT_EQ(tw->QueryValue("SELECT cardinality(code_failures) FROM two_factor"), "5");
}

}  // namespace

// The headers that tell browsers and caches how to treat the pages: private
// pages are never stored, and every page is read as the type it says and
// names no page of this site to another.
#include <gtest/gtest.h>

#include <string>

#include "crypto/totp.hpp"
#include "e2e/two_factor_world.hpp"
#include "harness/world.hpp"

namespace {

using harness::Env;
using harness::World;
using namespace two_factor_test;

TEST(PageHeaders, PrivatePagesAreNeverStoredAndNoPageIsSniffedOrNamedToAnotherSite) {
  World w(Env{{"TWO_FACTOR_KEY", kKey}});
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("bob", "battery staple").status, 303);
  const std::string bob = w.Login("bob", "battery staple");
  const Enrolled ada = Enrol(w, "ada");
  const std::string pending = PasswordStep(w, "ada", "correct horse");
  auto setup = w.GetAs(bob, "/twofactor");
  const auto secret = SecretOnPage(setup.body, "bob");
  ASSERT_TRUE(secret);
  auto codes = w.PostAs(bob, "/twofactor",
                        "current_password=battery+staple&code=" + crypto::TotpCode(*secret, NowStep()));
  ASSERT_FALSE(RecoveryCodesOn(codes.body).empty());

  const struct {
    const char* page;
    harness::Response r;
    bool is_private;
  } cases[] = {
      {"home", w.GetAs("", "/"), false},
      {"login", w.GetAs("", "/login"), false},
      {"register", w.GetAs("", "/register"), false},
      {"account", w.GetAs(ada.cookie, "/account"), true},
      {"two-factor set-up", setup, true},
      {"recovery codes", codes, true},
      {"code of a sign-in", w.GetAs(pending, "/logincode"), true},
      {"reset link", w.GetAs("", "/reset?token=" + std::string(43, 'x')), true},
      {"wrong current password",
       w.PostAs(ada.cookie, "/changepassword", "current_password=x&password=y+horse+z"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(c.r.status, 200);
    EXPECT_EQ(c.r.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(c.r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(c.r.Header("Cache-Control"), c.is_private ? "no-store" : "");
    // A reset link's page names itself to nobody.
    EXPECT_EQ(c.r.Header("Referrer-Policy"),
              c.page == std::string("reset link") ? "no-referrer" : "same-origin");
  }
}

}  // namespace

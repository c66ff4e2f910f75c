// Changing the password on the account page, against the real server and PostgreSQL.
#include <gtest/gtest.h>

#include <string>

#include "harness/world.hpp"

namespace {

using harness::FormEscape;
using harness::Response;
using harness::World;

// Drives the password form of one registered account over HTTP and checks each outcome twice: in
// the response and in the stored hash. Both tests read the hash before any attempt, so an unwanted
// write shows up even when the page looks right. Refused input re-shows the account page with
// status 200, while success redirects with 303 and shows this notice on the next page.
constexpr const char* kChanged =
    "<p class=\"notice\" id=\"notice\" role=\"status\">Your password was changed.</p>";

Response Change(World& w, const std::string& cookie, const std::string& current,
                const std::string& password) {
  return w.PostAs(cookie, "/changepassword",
                  "current_password=" + FormEscape(current) + "&password=" + FormEscape(password));
}

// The user name is fixed, so each test has to register ada first. A missing value reads as an
// empty string.
std::string StoredHash(World& w) {
  return w.QueryValue("SELECT password FROM accounts WHERE username = 'ada'").value_or("");
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ChangePassword, WrongOrWeakInputChangesNothingAndTheRightOneConfirmsOnce) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  const std::string cookie = w.Login("ada", "correct horse");
  ASSERT_NE(cookie, "");
  const std::string before = StoredHash(w);

  auto page = w.GetAs(cookie, "/account");
  EXPECT_TRUE(
      Has(page.body, "<form method=\"post\" action=\"/changepassword\" id=\"change-password-form\">"));
  EXPECT_TRUE(Has(page.body, "name=\"current_password\"") &&
              Has(page.body, "id=\"new-password\" name=\"password\""));
  EXPECT_FALSE(Has(page.body, "id=\"notice\""));

  // Each row is refused for one reason. "seven77" has 7 characters, one under the minimum of 8,
  // while eight spaces are long enough and so reach the blank check.
  const struct {
    std::string current, password;
    std::string field, message;  // the field's id in the page
  } refused[] = {
      {"not the password", "new horse battery", "current-password", "The current password is incorrect"},
      {"", "new horse battery", "current-password", "This field cannot be blank"},
      {"correct horse", "seven77", "new-password", "This field is too short (the minimum is 8 characters)"},
      {"correct horse", "        ", "new-password", "This field cannot be blank"},
      {std::string(100000, 'x'), "new horse battery", "current-password",
       "The current password is incorrect"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    auto r = Change(w, cookie, c.current, c.password);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(Has(r.body, "<p class=\"field-error\" id=\"" + c.field + "-error\">" + c.message + "</p>"))
        << r.body;
    EXPECT_TRUE(Has(r.body, "id=\"account-username\">ada<"));  // the account page, re-shown
    EXPECT_FALSE(Has(r.body, "id=\"notice\""));
    EXPECT_EQ(StoredHash(w), before);
  }

  auto changed = Change(w, cookie, "correct horse", "new horse battery");
  EXPECT_EQ(changed.status, 303);
  EXPECT_EQ(changed.Header("Location"), "/account");
  // Session cookies are passed on by hand: the redirect's cookie fetches the page with the notice,
  // and that page's own cookie fetches the next one, where the notice must be gone.
  const std::string with_notice = harness::SessionCookie(changed);
  ASSERT_NE(with_notice, "");
  EXPECT_NE(StoredHash(w), before);

  // The confirmation shows on the next page and then is gone; the player stays signed in.
  auto confirmed = w.GetAs(with_notice, "/account");
  EXPECT_EQ(confirmed.status, 200);
  EXPECT_TRUE(Has(confirmed.body, kChanged)) << confirmed.body;
  const std::string after = harness::SessionCookie(confirmed);
  ASSERT_NE(after, "");
  auto again = w.GetAs(after, "/account");
  EXPECT_EQ(again.status, 200);
  EXPECT_FALSE(Has(again.body, "id=\"notice\""));

  // Login gives an empty string when it is refused, so this pair shows that the new password
  // replaced the old one.
  EXPECT_EQ(w.Login("ada", "correct horse"), "");
  EXPECT_NE(w.Login("ada", "new horse battery"), "");
}

TEST(ChangePassword, OnlyASignedInPostChangesAnything) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  const std::string before = StoredHash(w);

  // The current password is correct here, which leaves the missing session as the only reason to
  // refuse.
  auto anonymous = Change(w, "", "correct horse", "new horse battery");
  EXPECT_EQ(anonymous.status, 303);
  EXPECT_EQ(anonymous.Header("Location"), "/login");

  const std::string cookie = w.Login("ada", "correct horse");
  // A successful post gets this same redirect to /account, so only the hash comparison below shows
  // that the GET changed nothing. It covers the anonymous post too.
  auto get = w.GetAs(cookie, "/changepassword?current_password=correct+horse&password=new+horse+battery");
  EXPECT_EQ(get.status, 303);
  EXPECT_EQ(get.Header("Location"), "/account");
  EXPECT_EQ(StoredHash(w), before);
}

}  // namespace

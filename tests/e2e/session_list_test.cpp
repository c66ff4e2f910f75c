// One session per sign-in, against the real server and PostgreSQL: the
// account page lists them, any one ends from another browser or on "Log
// out" and takes copies of its cookie with it, sessions end when unused or
// old, and a database that cannot answer ends none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "harness/private_world.hpp"
#include "harness/world.hpp"
#include "session/signed_value.hpp"

namespace {

using harness::PrivateWorld;
using harness::Response;
using harness::World;

constexpr const char* kFirefox = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";
// This string also names Linux and Safari, so the "Chrome on Android" expected further down holds
// only if the server prefers the more telling words.
constexpr const char* kChrome =
    "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
    "Safari/537.36";

// A sign-in from a browser that says it is user_agent; its cookie pair.
std::string LoginFrom(World& w, const std::string& username, const char* user_agent) {
  // The username goes into the form body unescaped, so it must hold no character with a meaning
  // there; the plus signs decode to blanks, giving the password "correct horse".
  auto r = harness::PostForm(w.port(), "/login", "username=" + username + "&password=correct+horse",
                             {std::string("User-Agent: ") + user_agent});
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
  // compile in a function that returns one; callers therefore check the cookie themselves.
  EXPECT_EQ(r.status, 303) << r.body;
  return harness::SessionCookie(r);
}

session::Values ValuesOf(const std::string& cookie) {
  // Dropping three characters removes "id=" and leaves the signed value. A string shorter than
  // that makes substr throw, so a cookie must be checked for "" before it gets here.
  auto values =
      session::DecodeSignedValue(harness::kSessionKey, "id", cookie.substr(3), 0, std::time(nullptr));
  return values ? *values : session::Values{};
}

// The handles of the "Sign out" buttons on a page.
std::vector<std::string> Handles(const std::string& page) {
  // The two attributes must stand side by side in this order; markup that swaps them makes the
  // list come back empty, which some tests would read as "no buttons".
  static const std::regex field("name=\"session\" value=\"([^\"]*)\"");
  std::vector<std::string> out;
  for (std::sregex_iterator it(page.begin(), page.end(), field), end; it != end; ++it)
    out.push_back((*it)[1].str());
  return out;
}

void ExpectSignedOut(World& w, const std::string& cookie, const std::string& which) {
  auto r = w.GetAs(cookie, "/account");
  EXPECT_EQ(r.status, 303) << which;
  EXPECT_EQ(r.Header("Location"), "/login") << which;
  // The comparison covers the stored type as well as the number: a 32-bit zero would not equal
  // this 64-bit one.
  EXPECT_EQ(ValuesOf(harness::SessionCookie(r)).at("id"), session::Value(std::int64_t{0})) << which;
}

// The count comes back as text, and "?" stands for a query without a value, so a failure can never
// pass for "0" or "1". The username is pasted into the SQL, so pass plain literals only.
std::string Rows(World& w, const std::string& username) {
  return w
      .QueryValue(
          "SELECT count(*) FROM sessions s JOIN accounts a ON a.id = s.account_id WHERE a.username = '" +
          username + "'")
      .value_or("?");
}

TEST(SessionList, TwoSignInsAreListedAndOneEndsTheOther) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  const std::string laptop = LoginFrom(w, "ada", kFirefox), phone = LoginFrom(w, "ada", kChrome);
  ASSERT_NE(laptop, "");
  ASSERT_NE(phone, "");
  const std::string laptop_copy = laptop;

  const Response page = w.GetAs(laptop, "/account");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Where you are signed in"), std::string::npos);
  EXPECT_NE(page.body.find("Firefox on Linux"), std::string::npos);
  EXPECT_NE(page.body.find("Chrome on Android"), std::string::npos);
  EXPECT_NE(page.body.find("127.0.0.1"), std::string::npos);
  EXPECT_NE(page.body.find("this browser"), std::string::npos);
  const std::vector<std::string> handles = Handles(page.body);
  // Two sessions are listed but the one viewing the page gets no button, so the single handle must
  // be the phone's. The size has to be asserted because handles[0] is used below.
  ASSERT_EQ(handles.size(), 1u) << "a button for the other session only";
  // The page names sessions by their handles, never by the ids the cookies carry.
  for (const std::string& cookie : {laptop, phone}) {
    const session::Values values = ValuesOf(cookie);
    // get_if gives null when "sid" holds something other than a string, which the next check turns
    // into a failure instead of a crash.
    const auto* id = std::get_if<std::string>(&values.at("sid"));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(page.body.find(*id), std::string::npos);
    EXPECT_NE(handles[0], *id);
  }

  auto ended = w.PostAs(laptop, "/endsession", "session=" + handles[0]);
  EXPECT_EQ(ended.status, 303);
  EXPECT_EQ(ended.Header("Location"), "/account");
  ExpectSignedOut(w, phone, "the ended session");
  EXPECT_EQ(w.GetAs(laptop_copy, "/account").status, 200) << "the session that ended it stays";
  EXPECT_EQ(Rows(w, "ada"), "1");
  // Only the laptop's own session is left, and that one has no button.
  EXPECT_TRUE(Handles(w.GetAs(laptop, "/account").body).empty());
}

TEST(SessionList, LogOutEndsACopiedCookie) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  const std::string cookie = w.Login("ada", "correct horse"), other = w.Login("ada", "correct horse");
  const std::string copied = cookie;
  ASSERT_EQ(w.GetAs(copied, "/account").status, 200);
  // The copy is byte for byte the same cookie and its signature stays valid, so it can only stop
  // working if the server forgets the session.
  auto out = w.PostAs(cookie, "/logout");
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.Header("Location"), "/");
  ExpectSignedOut(w, copied, "a copy of the cookie taken before");
  EXPECT_EQ(w.GetAs(other, "/account").status, 200) << "another session goes on";
  EXPECT_EQ(Rows(w, "ada"), "1");
}

// Whatever a handle names, if not a session of this account the answer is
// the same, and nothing ends.
TEST(SessionList, HandlesOfOtherAccountsAreRefusedLikeWrongOnes) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  ASSERT_EQ(w.Register("bob", "correct horse").status, 303);
  const std::string ada = w.Login("ada", "correct horse"), bob = w.Login("bob", "correct horse");
  const std::string bobs =
      w.QueryValue(
           "SELECT handle FROM sessions s JOIN accounts a ON a.id = s.account_id WHERE username = 'bob'")
          .value_or("");
  // A failed query gives "", which would quietly turn the first case below into a repeat of the
  // empty handle; 36 is the length of a UUID as text.
  ASSERT_EQ(bobs.size(), 36u);
  // In turn: a real handle of another account, a well-formed one that names nothing, a malformed
  // one, an empty one and an oversized one.
  for (const std::string& handle : {bobs, std::string("00000000-0000-0000-0000-000000000000"),
                                    std::string("nonsense"), std::string(), std::string(5000, 'a')}) {
    auto r = w.PostAs(ada, "/endsession", "session=" + handle);
    EXPECT_EQ(r.status, 404) << handle.substr(0, 40);
    EXPECT_EQ(r.body, "404 page not found\n") << handle.substr(0, 40);
  }
  EXPECT_EQ(w.GetAs(bob, "/account").status, 200);
  EXPECT_EQ(w.GetAs(ada, "/account").status, 200);

  auto anonymous = harness::PostForm(w.port(), "/endsession", "session=" + bobs);
  EXPECT_EQ(anonymous.status, 303);
  EXPECT_EQ(anonymous.Header("Location"), "/login");
  // Cookie and handle both fit here, so the method alone is what keeps the session alive.
  auto get = w.GetAs(bob, "/endsession?session=" + bobs);
  EXPECT_EQ(get.status, 303);
  EXPECT_EQ(get.Header("Location"), "/account");
  // Again bob's own cookie and handle, with only the Origin foreign.
  auto cross = harness::PostForm(w.port(), "/endsession", "session=" + bobs,
                                 {"Cookie: " + bob, "Origin: https://evil.example"});
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(Rows(w, "bob"), "1");
}

TEST(SessionList, UnusedAndOldSessionsEnd) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  // Each round ages one column and leaves the other fresh, so each limit is tested by itself. The
  // update has no WHERE and touches every row, hence a new sign-in per round.
  for (const char* change :
       {"last_used = now() - interval '31 days'", "began = now() - interval '181 days'"}) {
    const std::string cookie = w.Login("ada", "correct horse");
    ASSERT_EQ(w.GetAs(cookie, "/account").status, 200);
    ASSERT_EQ(w.db().Exec(std::string("UPDATE sessions SET ") + change), "");
    ExpectSignedOut(w, cookie, change);
  }
}

// Housekeeping deletes the rows of sessions that ended by age; the first
// cleaning of an instance follows its first sign-in.
TEST(SessionList, HousekeepingDeletesEndedSessions) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  ASSERT_NE(w.Login("ada", "correct horse"), "");
  ASSERT_EQ(w.db().Exec("UPDATE sessions SET last_used = now() - interval '31 days'"), "");
  // The first server has already had its first sign-in, before the row was aged, so a fresh
  // instance on the same database is needed to set off a cleaning.
  auto another = w.StartAnother();
  ASSERT_TRUE(another && another->started());
  auto login = harness::PostForm(another->port(), "/login", "username=ada&password=correct+horse");
  ASSERT_EQ(login.status, 303);
  std::string left = "?";
  // The cleaning may finish after the login was answered, so this polls for up to 5 s (100 tries
  // of 50 ms). Until then the count is 2: the aged row and the new one.
  for (int tries = 0; tries < 100 && left != "1"; ++tries) {
    left = Rows(w, "ada");
    if (left != "1") usleep(50000);
  }
  EXPECT_EQ(left, "1") << "only the new sign-in's row is left";
}

// A database that cannot answer ends no session: "Log out" and "Sign out"
// answer 503 and leave the cookie, which works again once it is back.
TEST(SessionList, NothingEndsWhileTheDatabaseIsDown) {
  // Stopping the database would break other tests that share it, so this one runs its own.
  PrivateWorld pw;
  REQUIRE_PRIVATE_WORLD(pw);
  World& w = *pw.world;
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  const std::string cookie = w.Login("ada", "correct horse"), other = w.Login("ada", "correct horse");
  // The handle must be read while the database still answers.
  const std::vector<std::string> handles = Handles(w.GetAs(cookie, "/account").body);
  ASSERT_EQ(handles.size(), 1u);

  ASSERT_EQ(pw.pg.Stop(), "");
  const std::vector<std::pair<std::string, std::string>> posts = {{"/logout", ""},
                                                                  {"/endsession", "session=" + handles[0]}};
  for (const auto& [path, form] : posts) {
    auto r = w.PostAs(cookie, path, form);
    EXPECT_EQ(r.status, 503) << path;
    // A rewritten cookie would sign the browser out even though its session row survives.
    EXPECT_FALSE(r.Has("Set-Cookie")) << path;
  }
  ASSERT_EQ(pw.pg.Start(), "");
  // Both cookies are tried because the posts aimed at both sessions: the log-out at the first, the
  // handle at the second.
  EXPECT_EQ(w.GetAs(cookie, "/account").status, 200);
  EXPECT_EQ(w.GetAs(other, "/account").status, 200);
}

}  // namespace

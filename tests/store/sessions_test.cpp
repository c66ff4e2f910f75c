// Session rows against PostgreSQL: the login gate's one statement counts a
// cookie's session only while its row is live and the account's, writes its
// last use at most once per interval and lists the account's sessions; each
// way of ending sessions deletes the rows it ends.
#include "store/sessions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/password_resets.hpp"
#include "store/two_factor.hpp"
#include "store_fixture.hpp"

namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Puts the session, two-factor and password reset stores over the pools that StoreTest opens.
// Begin and Gate go through the stores as a login and a later request would, while Backdate,
// SecondsSinceLastUse and Rows use the database's admin session, so a test can age a row or see
// one that the gate would not count.
class SessionsStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A skip or a failed ASSERT in the base SetUp returns only from that function, so it has to be
    // checked here; without it the stores would be given pools that may never have been opened.
    if (IsSkipped() || HasFatalFailure()) return;
    sessions_.pools = pools_.get();
    two_factor_.pools = pools_.get();
    // The stores keep plain pointers to pools_ and workers_. Both are members of the base class,
    // so they are destroyed after the stores declared here.
    resets_ = {.pools = pools_.get(), .hashing = &workers_};
  }

  // Returns the session id that a cookie would carry. A failure is recorded but does not stop the
  // test, which then goes on with an empty id.
  std::string Begin(std::int32_t account, const std::string& browser = "Firefox on Linux") {
    auto id = Await(sessions_.Begin(account, "203.0.113.7", browser));
    EXPECT_TRUE(id) << id.error().text();
    return id ? *id : "";
  }
  // Checks a cookie as the login gate does, asking for the session list as well. The generation is
  // the one the cookie was issued under, and nullopt stands for a cookie that names no session. An
  // error fails the test and yields a default SessionAccount.
  store::SessionAccount Gate(std::int32_t account, std::int32_t generation,
                             std::optional<std::string> session) {
    auto checked = Await(users_.CurrentAccount(account, generation, session, {.sessions = true}));
    EXPECT_TRUE(checked) << checked.error().text();
    return checked ? *std::move(checked) : store::SessionAccount{};
  }
  // Sets a column of the session's row to that long ago.
  void Backdate(const std::string& session, const std::string& column, const std::string& ago) {
    // A column name and an interval literal cannot be bound as parameters, so they are joined into
    // the text; pass only literals from the tests. The row is found by the hash of the id, as the
    // table has no plain id to compare with. Exec answers an empty string on success.
    ASSERT_EQ(StoreDb().Exec("UPDATE sessions SET " + column + " = now() - interval '" + ago +
                             "' WHERE id_hash = decode('" + store::SessionIDHash(session) + "', 'hex')"),
              "");
  }
  // Seconds since the session's last use was written.
  std::int64_t SecondsSinceLastUse(const std::string& session) {
    // Stays -1 if the row cannot be read, which the EXPECT_TRUE below reports.
    std::int64_t seconds = -1;
    auto read = StoreDb().QueryRow(
        "SELECT extract(epoch FROM now() - last_used)::int8 FROM sessions WHERE id_hash = decode($1, 'hex')",
        {store::SessionIDHash(session)}, seconds);
    EXPECT_TRUE(read) << read.error().text();
    return seconds;
  }
  // The sessions of the account that still have rows, by their hashes.
  std::vector<std::string> Rows(std::int32_t account) {
    std::vector<std::string> out;
    // Reads one row per query, moving the offset up until no row is left. ORDER BY keeps the
    // offsets meaningful from one query to the next.
    for (std::int32_t n = 0;; ++n) {
      std::string hash;
      if (!StoreDb().QueryRow("SELECT encode(id_hash, 'hex') FROM sessions WHERE account_id = $1"
                              " ORDER BY id_hash OFFSET $2 LIMIT 1",
                              {account, n}, hash))
        return out;
      out.push_back(hash);
    }
  }

  store::Sessions sessions_;
  store::TwoFactor two_factor_;
  store::PasswordResets resets_;
};

TEST_F(SessionsStoreTest, GateCountsOnlyALiveSessionOfTheAccount) {
  // A change made to a session just begun, and whether the gate still counts that session
  // afterwards.
  struct Case {
    const char* name;
    std::function<void(std::int32_t account, const std::string& session)> change;
    bool counts;
  };
  // The ages lie on either side of the limits: 29 and 31 days around 30 days without use, and 181
  // days just past 180 days since the login, with last_used left fresh so that only the age can
  // refuse it. End succeeds for the wrong account too, so the last case has to show that the row
  // survived.
  const std::vector<Case> cases = {
      {"live", [](auto, auto&) {}, true},
      {"unused for 29 days", [&](auto, auto& s) { Backdate(s, "last_used", "29 days"); }, true},
      {"unused for 31 days", [&](auto, auto& s) { Backdate(s, "last_used", "31 days"); }, false},
      {"begun 181 days ago", [&](auto, auto& s) { Backdate(s, "began", "181 days"); }, false},
      {"logged out", [&](auto a, auto& s) { ASSERT_TRUE(Await(sessions_.End(a, s))); }, false},
      {"logged out by another account",
       [&](auto, auto& s) { ASSERT_TRUE(Await(sessions_.End(NewAccount(), s))); }, true},
  };
  for (const Case& c : cases) {
    // A new account for each case keeps the changes apart, and its generation is still 0, so only
    // the session decides the result.
    const std::int32_t account = NewAccount();
    const std::string session = Begin(account);
    c.change(account, session);
    EXPECT_EQ(Gate(account, 0, session).current, c.counts) << c.name;
  }

  const std::int32_t account = NewAccount(), other = NewAccount();
  const std::string mine = Begin(account), theirs = Begin(other);
  EXPECT_FALSE(Gate(account, 0, theirs).current) << "another account's session";
  EXPECT_FALSE(Gate(account, 0, "an id never issued").current);
  // The row is live and the account's own, so this refusal comes from the generation alone.
  EXPECT_FALSE(Gate(account, 1, mine).current) << "a live session under another generation";
  const store::SessionAccount old_cookie = Gate(account, 0, std::nullopt);
  EXPECT_TRUE(old_cookie.current) << "a cookie from before sessions had rows";
  // The gate's statement also returns the account itself, which must equal what a separate read
  // gives.
  EXPECT_EQ(old_cookie.row, Await(users_.GetAccount(account)).value());
  // A refused session is an ordinary answer and leaves no line in the log.
  EXPECT_THAT(log_->Messages(), IsEmpty());
}

TEST_F(SessionsStoreTest, LastUseIsWrittenAtMostOncePerInterval) {
  const std::int32_t account = NewAccount();
  const std::string session = Begin(account), other = Begin(account);
  // The interval is 5 minutes: one session is still inside it, the other is already due for a
  // write.
  Backdate(session, "last_used", "4 minutes");
  Backdate(other, "last_used", "6 minutes");
  ASSERT_TRUE(Gate(account, 0, session).current);
  // 4 minutes are 240 seconds, less one for rounding. A write would have brought the value close
  // to 0.
  EXPECT_GE(SecondsSinceLastUse(session), 239) << "written less than 5 minutes ago: kept";
  EXPECT_GE(SecondsSinceLastUse(other), 359) << "only the session of the cookie is written";
  ASSERT_TRUE(Gate(account, 0, std::nullopt).current);
  EXPECT_GE(SecondsSinceLastUse(other), 359) << "a cookie without a session writes nothing";

  Backdate(session, "last_used", "6 minutes");
  ASSERT_TRUE(Gate(account, 0, session).current);
  // Past the interval the gate writes the current time; a minute leaves room for a slow run.
  EXPECT_LT(SecondsSinceLastUse(session), 60);
}

TEST_F(SessionsStoreTest, GateListsTheLiveSessionsCurrentFirst) {
  const std::int32_t account = NewAccount();
  const std::string older = Begin(account, "Safari on iOS"), current = Begin(account, "Chrome on Android"),
                    recent = Begin(account), expired = Begin(account);
  Begin(NewAccount());  // another account's
  // The current session gets the oldest last use of the three live ones, so it can come first only
  // by being current. The others follow by last use: the untouched one, then the one of 10 days
  // ago.
  Backdate(older, "last_used", "10 days");
  Backdate(current, "last_used", "20 days");
  Backdate(expired, "last_used", "31 days");

  // This call also writes the current session's last use, since 20 days exceed the interval, and
  // the list it returns must already show the new time.
  const std::vector<store::SessionRow> listed = Gate(account, 0, current).page.sessions;
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].Browser, "Chrome on Android");
  EXPECT_TRUE(listed[0].Current);
  EXPECT_EQ(listed[1].Browser, "Firefox on Linux");
  EXPECT_EQ(listed[2].Browser, "Safari on iOS");
  EXPECT_LT(listed[2].LastUsed, listed[1].LastUsed);
  for (const store::SessionRow& s : listed) {
    EXPECT_TRUE(store::IsSessionHandle(s.Handle)) << s.Handle;
    EXPECT_EQ(s.Address, "203.0.113.7");
    // Compares the database's clock with the test's, hence the minute of tolerance.
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - s.Began), std::chrono::minutes(1));
  }
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - listed[0].LastUsed), std::chrono::minutes(1))
      << "the current session is in use now";
  EXPECT_FALSE(listed[1].Current || listed[2].Current);
  EXPECT_NE(listed[0].Handle, listed[1].Handle);
  // The loop's range is a member of the temporary that Gate returns, which keeps the temporary
  // alive for the whole loop. With no session in the cookie, no row is marked.
  for (const store::SessionRow& s : Gate(account, 0, std::nullopt).page.sessions) EXPECT_FALSE(s.Current);
}

TEST_F(SessionsStoreTest, EndsOneSessionByItsHandleOnlyForItsAccount) {
  const std::int32_t account = NewAccount(), other = NewAccount();
  const std::string current = Begin(account), phone = Begin(account), theirs = Begin(other);
  // The list puts the asking session first, so gating with each session in turn gives its own
  // handle at index 0.
  const std::string phone_handle = Gate(account, 0, phone).page.sessions.at(0).Handle;
  const std::string their_handle = Gate(other, 0, theirs).page.sessions.at(0).Handle;

  // A real handle of another account, malformed text, SQL and a well-formed handle of no session
  // all get the answer false, not an error. Comparing with false checks that answer; EXPECT_FALSE
  // on the result would test only whether the call failed.
  for (const std::string& wrong : {their_handle, std::string("x"), std::string("' OR true --"),
                                   std::string("00000000-0000-0000-0000-000000000000")})
    EXPECT_EQ(Await(sessions_.EndByHandle(account, wrong)), false) << wrong;
  EXPECT_TRUE(Gate(other, 0, theirs).current);

  EXPECT_EQ(Await(sessions_.EndByHandle(account, phone_handle)), true);
  EXPECT_FALSE(Gate(account, 0, phone).current);
  EXPECT_TRUE(Gate(account, 0, current).current);
  EXPECT_EQ(Await(sessions_.EndByHandle(account, phone_handle)), false) << "ended already";
  EXPECT_THAT(log_->Messages(), IsEmpty());
}

// Each way of ending every session deletes their rows in the statement that
// raises the generation; a browser that stays signed in keeps its own.
TEST_F(SessionsStoreTest, EndingEverySessionDeletesTheirRows) {
  // One way to end an account's sessions; keeps_one tells whether the session passed as kept must
  // outlive it.
  struct Case {
    const char* name;
    std::function<void(std::int32_t account, const std::string& kept)> end;
    bool keeps_one;
  };
  int mails = 0;
  const std::vector<Case> cases = {
      {"sign out everywhere", [&](auto a, auto&) { ASSERT_TRUE(Await(users_.EndSessions(a))); }, false},
      {"password change",
       [&](auto a, auto& kept) {
         ASSERT_TRUE(Await(users_.ChangePassword(a, "correct horse", "battery staple", kept)));
       },
       true},
      {"password reset",
       [&](auto a, auto&) {
         const std::string token = store::PasswordResets::NewToken().value();
         const std::string to = "reset" + std::to_string(++mails) + "@example.com";
         ASSERT_EQ(Await(resets_.Issue(a, token, {to, "Reset", "sealed"})), true);
         ASSERT_TRUE(Await(resets_.Reset(token, "battery staple")));
       },
       false},
      {"two-factor sign-in turned on",
       [&](auto a, auto& kept) {
         // Enable is given the secret that was set pending just before, so the order of these two
         // calls matters.
         ASSERT_EQ(Await(two_factor_.SetPending(a, "secret")), true);
         ASSERT_TRUE(Await(two_factor_.Enable(a, "secret", 1, std::vector<std::string>{"aa"}, kept)).value());
       },
       true},
  };
  for (const Case& c : cases) {
    const std::int32_t account = NewAccount(), bystander = NewAccount();
    const std::string kept = Begin(account), other = Begin(account), theirs = Begin(bystander);
    c.end(account, kept);
    if (c.keeps_one) {
      // Looks at the rows directly, because the raised generation alone would make the gate refuse
      // the old cookies even if their rows were still there.
      EXPECT_THAT(Rows(account), UnorderedElementsAre(store::SessionIDHash(kept))) << c.name;
      // Each case raises the generation once, from 0 to 1, and the kept session must count under
      // the new one.
      EXPECT_TRUE(Gate(account, 1, kept).current) << c.name << ": under the new generation";
    } else {
      EXPECT_THAT(Rows(account), IsEmpty()) << c.name;
    }
    EXPECT_THAT(Rows(bystander), UnorderedElementsAre(store::SessionIDHash(theirs))) << c.name;
  }
  EXPECT_THAT(log_->Messages(), IsEmpty());
}

TEST_F(SessionsStoreTest, HousekeepingDeletesTheSessionsThatEnded) {
  const std::int32_t account = NewAccount();
  const std::string live = Begin(account), unused = Begin(account), old = Begin(account);
  // One minute past each limit, 30 days unused and 180 days old, so each row is removed for a
  // different reason.
  Backdate(unused, "last_used", "30 days 1 minute");
  Backdate(old, "began", "180 days 1 minute");
  // Other tests' ended sessions may go too.
  EXPECT_GE(Await(sessions_.DeleteExpired()).value(), 2);
  EXPECT_THAT(Rows(account), UnorderedElementsAre(store::SessionIDHash(live)));
  ASSERT_TRUE(Await(users_.Delete(account)));
  EXPECT_THAT(Rows(account), IsEmpty()) << "an account's deletion takes its sessions";
}

}  // namespace

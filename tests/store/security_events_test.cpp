// The security events store against PostgreSQL: events are listed newest
// first and only to their account, the hourly cap on notices holds under
// events at once and the next notice counts what was held back, an account's
// first sign-in is not mailed, failed sign-ins are noted once per window, and
// old events go.
#include "store/security_events.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <string>
#include <vector>

#include "store/mail_outbox.hpp"
#include "store_fixture.hpp"

namespace {

using store::NoticeOutcome;
using store::SecurityEventKind;

class SecurityEventsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    events_.pools = pools_.get();
  }
  store::RecordedEvent Record(std::int32_t account, SecurityEventKind kind, bool mail_on = true,
                              const std::string& detail = "") {
    auto recorded = Await(events_.Record(account, kind, origin_, detail, mail_on));
    EXPECT_TRUE(recorded) << recorded.error().text();
    return recorded ? *recorded : store::RecordedEvent{};
  }
  void Sql(const std::string& sql) { ASSERT_EQ(StoreDb().Exec(sql), "") << sql; }
  std::string Username(std::int32_t account) {
    std::string name;
    EXPECT_TRUE(StoreDb().QueryRow("SELECT username FROM accounts WHERE id = $1", {account}, name));
    return name;
  }

  store::SecurityEvents events_;
  store::EventOrigin origin_{.address = "203.0.113.5", .browser = "Firefox on Windows"};
};

TEST_F(SecurityEventsTest, ListsTheNewestOfItsOwnAccountFirst) {
  const std::int32_t ada = NewAccount();
  const std::int32_t bob = NewAccount();
  Record(bob, SecurityEventKind::kPasswordChanged);
  Record(ada, SecurityEventKind::kTwoFactorOn, true, "10 recovery codes");
  for (SecurityEventKind kind : store::AllKinds()) Record(ada, kind);
  for (int i = 0; i < 10; ++i) Record(ada, SecurityEventKind::kSignedOutEverywhere);
  Record(ada, SecurityEventKind::kPasswordReset);

  auto listed = Await(events_.Newest(ada));
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), store::SecurityEvents::kListed);
  EXPECT_EQ(listed->front().kind, SecurityEventKind::kPasswordReset);
  EXPECT_EQ(listed->front().address, "203.0.113.5");
  EXPECT_EQ(listed->front().browser, "Firefox on Windows");
  // The reset, the ten sign-outs, then the kinds from the last.
  EXPECT_EQ(listed->at(11).kind, store::AllKinds().back());
  for (size_t i = 1; i < listed->size(); ++i) EXPECT_LE(listed->at(i).at, listed->at(i - 1).at);

  auto bobs = Await(events_.Newest(bob));
  ASSERT_TRUE(bobs);
  ASSERT_EQ(bobs->size(), 1u);
  EXPECT_EQ(bobs->front().kind, SecurityEventKind::kPasswordChanged);

  // A kind written by a newer build is left out, not an error.
  Sql("INSERT INTO security_events (account_id, kind, address, browser) VALUES (" + std::to_string(bob) +
      ", 'from_the_future', '', '')");
  EXPECT_EQ(Await(events_.Newest(bob))->size(), 1u);
}

TEST(SecurityEventKinds, NamesAreDistinctAndReadBack) {
  std::vector<std::string_view> seen;
  for (SecurityEventKind kind : store::AllKinds()) {
    EXPECT_EQ(store::KindFromName(store::KindName(kind)), kind);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), store::KindName(kind)), 0) << store::KindName(kind);
    seen.push_back(store::KindName(kind));
  }
  EXPECT_EQ(store::KindFromName("unknown"), std::nullopt);
}

TEST_F(SecurityEventsTest, DecidesWhichEventsAreMailed) {
  const std::int32_t id = NewAccount();
  // The first sign-in ever is stored but not mailed; the next one is.
  EXPECT_EQ(Record(id, SecurityEventKind::kNewBrowserSignIn).notice, NoticeOutcome::kNone);
  const store::RecordedEvent second = Record(id, SecurityEventKind::kNewBrowserSignIn);
  EXPECT_EQ(second.notice, NoticeOutcome::kQueue);
  EXPECT_EQ(second.email, "ada@example.com");
  EXPECT_EQ(second.username, Username(id));
  EXPECT_EQ(second.held_back, 0);
  // Without mail, stored and never mailed.
  EXPECT_EQ(Record(id, SecurityEventKind::kPasswordChanged, false).notice, NoticeOutcome::kNone);
  EXPECT_EQ(Await(events_.Newest(id))->size(), 3u);

  // An account older than the events kept may have signed in before them.
  const std::int32_t old = NewAccount();
  Sql("UPDATE accounts SET created = now() - interval '91 days' WHERE id = " + std::to_string(old));
  EXPECT_EQ(Record(old, SecurityEventKind::kNewBrowserSignIn).notice, NoticeOutcome::kQueue);
  // Other kinds are mailed from the first.
  EXPECT_EQ(Record(NewAccount(), SecurityEventKind::kPasswordReset).notice, NoticeOutcome::kQueue);
  // No address, no notice.
  const std::int32_t silent = NewAccount();
  Sql("UPDATE accounts SET email = '' WHERE id = " + std::to_string(silent));
  EXPECT_EQ(Record(silent, SecurityEventKind::kPasswordChanged).notice, NoticeOutcome::kNone);

  // A gone account fails, and the failure is logged.
  auto gone = Await(events_.Record(999999, SecurityEventKind::kPasswordChanged, origin_, "", true));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), pg::ErrNoRows);
}

TEST_F(SecurityEventsTest, CapsNoticesPerHourEvenAtOnceAndTellsWhatWasHeldBack) {
  const std::int32_t id = NewAccount();
  constexpr int kAtOnce = 25;
  std::vector<store::RecordedEvent> results;
  for (int i = 0; i < kAtOnce; ++i)
    boost::asio::co_spawn(context_,
                          events_.Record(id, SecurityEventKind::kPasswordChanged, origin_, "", true),
                          [&](std::exception_ptr, err::Result<store::RecordedEvent> r) {
                            EXPECT_TRUE(r) << r.error().text();
                            if (r) results.push_back(*r);
                          });
  context_.restart();
  context_.run();
  ASSERT_EQ(results.size(), size_t{kAtOnce});
  const auto queued = std::count_if(results.begin(), results.end(),
                                    [](const auto& r) { return r.notice == NoticeOutcome::kQueue; });
  EXPECT_EQ(queued, store::SecurityEvents::kNoticesPerHour);
  EXPECT_EQ(Record(id, SecurityEventKind::kTwoFactorOff).notice, NoticeOutcome::kHeldBack);

  // Once the hour has room, the next notice tells of every event held back, and the one after of none.
  Sql("UPDATE security_notices SET mailed = array(SELECT t - interval '1 hour' FROM unnest(mailed) t)"
      " WHERE account_id = " +
      std::to_string(id));
  const store::RecordedEvent next = Record(id, SecurityEventKind::kTwoFactorOn);
  EXPECT_EQ(next.notice, NoticeOutcome::kQueue);
  EXPECT_EQ(next.held_back, kAtOnce - store::SecurityEvents::kNoticesPerHour + 1);
  EXPECT_EQ(Record(id, SecurityEventKind::kTwoFactorOff).held_back, 0);
  EXPECT_EQ(Await(events_.Newest(id))->size(), store::SecurityEvents::kListed) << "every event is stored";
}

TEST_F(SecurityEventsTest, NotesFailedSignInsOncePerWindow) {
  const std::int32_t id = NewAccount();
  const std::string name = Username(id);
  auto fail = [&](int times) {
    for (int i = 0; i < times; ++i)
      Sql("INSERT INTO login_failures (username, address) VALUES ('" + name + "', '198.51.100.7')");
    auto noted = Await(events_.RecordFailedSignIns(name, origin_, true));
    EXPECT_TRUE(noted) << noted.error().text();
    return noted ? *noted : std::nullopt;
  };
  EXPECT_EQ(fail(4), std::nullopt);
  auto fifth = fail(1);
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->notice, NoticeOutcome::kQueue);
  EXPECT_EQ(fail(3), std::nullopt) << "once per window, not per failure";
  auto listed = Await(events_.Newest(id));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().kind, SecurityEventKind::kFailedSignIns);
  EXPECT_EQ(listed->front().detail, "5 failed sign-ins within 15 minutes");
  EXPECT_EQ(fifth->detail, listed->front().detail);

  // Failures older than the window count for nothing; a window later, new ones are noted again.
  Sql("UPDATE login_failures SET at = at - interval '16 minutes' WHERE username = '" + name + "'");
  Sql("UPDATE security_notices SET failures_noted = failures_noted - interval '16 minutes' WHERE account_id "
      "= " +
      std::to_string(id));
  EXPECT_EQ(fail(4), std::nullopt);
  EXPECT_TRUE(fail(1));
  // A name no account has records nothing.
  for (int i = 0; i < 5; ++i) Sql("INSERT INTO login_failures (username, address) VALUES ('nobody', '')");
  auto nobody = Await(events_.RecordFailedSignIns("nobody", origin_, true));
  ASSERT_TRUE(nobody) << nobody.error().text();
  EXPECT_EQ(*nobody, std::nullopt);
}

TEST_F(SecurityEventsTest, DeletesOnlyEventsOlderThanKept) {
  const std::int32_t id = NewAccount();
  Record(id, SecurityEventKind::kPasswordChanged);
  Record(id, SecurityEventKind::kPasswordReset);
  Sql("UPDATE security_events SET at = now() - interval '91 days' WHERE kind = 'password_changed'"
      " AND account_id = " +
      std::to_string(id));
  auto deleted = Await(events_.DeleteExpired());
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_GE(*deleted, 1);
  auto listed = Await(events_.Newest(id));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().kind, SecurityEventKind::kPasswordReset);
}

TEST_F(SecurityEventsTest, OutboxQueuesANoticeForTheSender) {
  store::MailOutbox outbox{.pools = pools_.get()};
  ASSERT_TRUE(Await(outbox.Queue("ada@example.com", "Your password was changed", "c2VhbGVk")));
  auto claimed = Await(outbox.Claim(std::chrono::seconds(60)));
  ASSERT_TRUE(claimed && *claimed);
  EXPECT_EQ((*claimed)->recipient, "ada@example.com");
  EXPECT_EQ((*claimed)->subject, "Your password was changed");
  EXPECT_EQ((*claimed)->body, "c2VhbGVk");
  ASSERT_TRUE(Await(outbox.Sent((*claimed)->id)));
}

}  // namespace

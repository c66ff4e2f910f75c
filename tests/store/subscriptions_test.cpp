/*
 * Checks how Stripe subscriptions are stored for accounts and when they count as an active plan.
 * Insert finds the account through its Stripe customer id and records a status, its dates and the
 * time they were fetched; SyncStatus later replaces them unless its fetch is older than the stored
 * one. The listing calls read the rows back, and HasActiveSubscription reduces them to one answer.
 * Most tests share one database, so they use fresh accounts and ids and look at their own rows.
 * The captured log shows which failures write a line.
 */
#include <gmock/gmock.h>

#include "store_fixture.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds what these tests need to StoreTest: an account paired with its Stripe customer id, a count
// of rows read around the store, and ids that do not collide in the shared database.
class SubscriptionModelTest : public StoreTest {
 protected:
  // A registered account and its Stripe customer id.
  std::pair<std::int32_t, std::string> Customer() {
    // NewAccount registers through the billing operations, which create the customer at the fake
    // Stripe, so the id read back here is a real one to that server.
    std::int32_t id = NewAccount();
    auto a = Await(users_.GetAccount(id));
    EXPECT_TRUE(a);
    return {id, a ? a->StripeID : ""};
  }
  std::int64_t Rows(std::int32_t account) {
    // -1 cannot be mistaken for a count if the read fails.
    std::int64_t n = -1;
    auto read = StoreDb().QueryRow("SELECT count(*) FROM subscriptions WHERE account_id = $1", {account}, n);
    EXPECT_TRUE(read) << read.error().text();
    return n;
  }
  // A Stripe id no other test in this process has used.
  static std::string Unique(const std::string& prefix) {
    // One counter serves every prefix and every test: Unique("sub") followed by Unique("cs") may
    // give sub_1 and cs_2.
    static int counter = 0;
    return prefix + "_" + std::to_string(++counter);
  }
};

TEST_F(SubscriptionModelTest, InsertRecordsForTheCustomersAccount) {
  auto [account, customer] = Customer();
  const std::string sub = Unique("sub"), checkout = Unique("cs");
  // Only the customer id is passed in; the AccountID check below shows that the row was tied to
  // the right account.
  auto id = Await(subscriptions_.Insert(customer, sub, checkout, "trialing"));
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_GT(*id, 0);

  auto list = Await(subscriptions_.GetSubscriptionsFromAccount(account));
  ASSERT_TRUE(list) << list.error().text();
  // Has to stop the test on a mismatch, since the first element is read next.
  ASSERT_EQ(list->size(), 1u);
  const store::Subscription& s = (*list)[0];
  EXPECT_EQ(s.ID, *id);
  EXPECT_EQ(s.AccountID, account);
  EXPECT_EQ(s.StripeSubscriptionID, sub);
  EXPECT_EQ(s.StripeCheckoutID, checkout);
  EXPECT_EQ(s.Status, "trialing");
  EXPECT_THAT(log_->Messages(), IsEmpty());
}

TEST_F(SubscriptionModelTest, InsertFailuresAreLoggedAndWriteNothing) {
  auto [account, customer] = Customer();

  // No account has this customer, so there is nothing to attach a row to, and the answer is the
  // plain no-rows error.
  auto unknown = Await(subscriptions_.Insert("cus_nobody", Unique("sub"), "cs", "active"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), pg::ErrNoRows);

  // The enum's words are case-sensitive: "active" is one of them and "Active" is not.
  auto bad_status = Await(subscriptions_.Insert(customer, Unique("sub"), "cs", "Active"));
  ASSERT_FALSE(bad_status);
  EXPECT_NE(bad_status.error().text().find("invalid input value for enum subscription_status"),
            std::string::npos)
      << bad_status.error().text();

  // A replayed checkout: the schema refuses the second row.
  const std::string sub = Unique("sub");
  ASSERT_TRUE(Await(subscriptions_.Insert(customer, sub, "cs_z", "active")));
  auto replay = Await(subscriptions_.Insert(customer, sub, "cs_z", "active"));
  ASSERT_FALSE(replay);
  // 23505 is PostgreSQL's code for a unique violation. The subscription id is what repeats here;
  // other tests store many rows with the same checkout id "cs".
  EXPECT_NE(replay.error().text().find("SQLSTATE 23505"), std::string::npos) << replay.error().text();

  // The one row is the first cs_z insert; none of the three failures left anything behind.
  EXPECT_EQ(Rows(account), 1);
  // One line for each failure, in the order they happened, and none for the insert that succeeded.
  EXPECT_THAT(log_->Messages(),
              ElementsAre("pg: no rows in result set", bad_status.error().text(), replay.error().text()));
}

// An account whose Stripe customer is not made yet has an empty customer id;
// a subscription fetched without a customer must not land on it.
TEST_F(SubscriptionModelTest, AnEmptyCustomerIdMatchesNoAccount) {
  // Inserts through the user store directly, since NewAccount would also create a Stripe customer.
  auto waiting = Await(users_.Insert({.username = Unique("nocustomer"),
                                      .password = "pw",
                                      .firstname = "No",
                                      .lastname = "Customer",
                                      .email = "n@example.com"}));
  ASSERT_TRUE(waiting) << waiting.error().text();
  // The test means something only if an account with an empty customer id really exists.
  ASSERT_EQ(Await(users_.GetAccount(*waiting)).value().StripeID, "");

  // A plain comparison of ids would match the account just made, so the empty id must be refused
  // both in this lookup and in Insert below.
  auto found = Await(users_.AccountByStripeID(""));
  ASSERT_FALSE(found) << "matched account " << *found;
  EXPECT_EQ(found.error(), pg::ErrNoRows);

  auto recorded = Await(subscriptions_.Insert("", Unique("sub"), "cs", "active"));
  ASSERT_FALSE(recorded) << "recorded as row " << *recorded;
  EXPECT_EQ(recorded.error(), pg::ErrNoRows);
  EXPECT_EQ(Rows(*waiting), 0);
}

TEST_F(SubscriptionModelTest, EveryStripeStatusWordIsAccepted) {
  auto [account, customer] = Customer();
  // The schema's enum must hold each of these words, or the insert fails and the message names the
  // status.
  const char* statuses[] = {"incomplete", "incomplete_expired", "trialing", "active",
                            "past_due",   "canceled",           "unpaid",   "paused"};
  for (const char* status : statuses) {
    auto id = Await(subscriptions_.Insert(customer, Unique("sub"), "cs", status));
    EXPECT_TRUE(id) << status << ": " << (id ? "" : id.error().text());
  }
  auto list = Await(subscriptions_.GetSubscriptionsFromAccount(account));
  ASSERT_TRUE(list);
  // All eight rows belong to the same account and must come back, whatever their status.
  EXPECT_EQ(list->size(), std::size(statuses));
}

TEST_F(SubscriptionModelTest, ActiveMeansActiveOrTrialing) {
  // The statuses of one account's subscriptions and whether they add up to an active plan. A
  // single active or trialing row is enough, even beside a canceled one, while the other six words
  // together are not. past_due is among those six because no grace is set here.
  struct Case {
    std::vector<const char*> statuses;
    bool active;
  } cases[] = {
      {{}, false},
      {{"active"}, true},
      {{"canceled", "trialing"}, true},
      {{"past_due", "canceled", "unpaid", "incomplete", "incomplete_expired", "paused"}, false},
  };
  for (const Case& c : cases) {
    // A new account for each case, so that rows of an earlier case cannot decide a later one.
    auto [account, customer] = Customer();
    for (const char* status : c.statuses)
      ASSERT_TRUE(Await(subscriptions_.Insert(customer, Unique("sub"), "cs", status)));
    EXPECT_EQ(Await(subscriptions_.HasActiveSubscription(account)).value(), c.active)
        << ::testing::PrintToString(c.statuses);
  }
  // An account without subscriptions gets an empty list, not a no-rows error.
  auto list = Await(subscriptions_.GetSubscriptionsFromAccount(NewAccount()));
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_TRUE(list->empty());
}

// States the schema forbids, made by hand in a database of its own: status
// words compared byte for byte, and a NULL that spoils the whole listing.
TEST_F(SubscriptionModelTest, RowsTheSystemNeverWrites) {
  // The ALTER TABLE statements below would change the schema for every other test if they ran on
  // the shared database.
  testdb::TestDatabase odd("models_odd");
  TESTDB_REQUIRE(odd);
  // Turning the enum into text lets near misses be stored. Account a gets four words that differ
  // from active or trialing only in case or a space, b gets a proper active row, and c gets an
  // active row beside one whose checkout id is NULL.
  ASSERT_EQ(odd.Exec(R"(
      ALTER TABLE subscriptions ALTER COLUMN status TYPE text;
      ALTER TABLE subscriptions ALTER COLUMN stripe_checkout_id DROP NOT NULL;
      INSERT INTO accounts (username, firstname, lastname, email, created) VALUES
        ('a', '', '', '', NOW()), ('b', '', '', '', NOW()), ('c', '', '', '', NOW());
      INSERT INTO subscriptions (account_id, stripe_subscription_id, stripe_checkout_id, status)
      SELECT id, 's1', 'cs', 'Active' FROM accounts WHERE username = 'a' UNION ALL
      SELECT id, 's2', 'cs', 'active ' FROM accounts WHERE username = 'a' UNION ALL
      SELECT id, 's3', 'cs', ' trialing' FROM accounts WHERE username = 'a' UNION ALL
      SELECT id, 's4', 'cs', 'TRIALING' FROM accounts WHERE username = 'a' UNION ALL
      SELECT id, 's5', 'cs', 'active' FROM accounts WHERE username = 'b' UNION ALL
      SELECT id, 's6', 'cs', 'active' FROM accounts WHERE username = 'c' UNION ALL
      SELECT id, 's7', NULL, 'canceled' FROM accounts WHERE username = 'c';)"),
            "");
  auto pools = pg::AsyncPools::Open(odd.Dsn());
  ASSERT_TRUE(pools);
  // The fixture's own model points at the shared database, so this one is built over the pools of
  // the altered one. It holds a plain pointer, and pools must stay alive while it is used.
  store::SubscriptionModel subs{pools->get()};
  auto id_of = [&](const char* name) {
    std::int32_t id = 0;
    auto read = odd.QueryRow("SELECT id FROM accounts WHERE username = $1", {name}, id);
    EXPECT_TRUE(read) << read.error().text();
    return id;
  };

  auto near_misses = Await(subs.GetSubscriptionsFromAccount(id_of("a")));
  ASSERT_TRUE(near_misses);
  // The near misses are readable rows and are all listed; they just do not count as active.
  EXPECT_EQ(near_misses->size(), 4u);
  EXPECT_FALSE(Await(subs.HasActiveSubscription(id_of("a"))).value());
  EXPECT_TRUE(Await(subs.HasActiveSubscription(id_of("b"))).value());

  auto spoiled = Await(subs.GetSubscriptionsFromAccount(id_of("c")));
  ASSERT_FALSE(spoiled);
  EXPECT_EQ(spoiled.error().text(), "pg: can't scan NULL into string (column \"stripe_checkout_id\")");
  // Rows it cannot read are a failure to answer, not "no plan".
  auto unreadable = Await(subs.HasActiveSubscription(id_of("c")));
  // Account c does have an active row, s6, yet the unreadable row beside it turns the whole answer
  // into an error.
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(), spoiled.error().text());
  // Unlike a failed Insert, a row that cannot be scanned is returned as an error without a log
  // line.
  EXPECT_THAT(log_->Messages(), IsEmpty());
}

}  // namespace

namespace {

// A status fetched earlier never replaces one fetched later.
TEST_F(SubscriptionModelTest, SyncStatusKeepsTheLatestFetch) {
  using std::chrono::seconds;
  auto [account, customer] = Customer();
  const std::string sub = Unique("sub");
  const auto t0 = std::chrono::system_clock::now();
  // t0 is stored as the time of the fetch, and the steps below are measured against it.
  ASSERT_TRUE(Await(subscriptions_.Insert(customer, sub, "cs", "active", {}, t0)));
  auto status = [&] {
    return Await(subscriptions_.GetSubscriptionsFromAccount(account)).value().at(0).Status;
  };

  // One SyncStatus call: what it is given, what it must answer, and the status the row must hold
  // afterwards.
  const struct {
    const char* what;
    std::string id;
    std::chrono::system_clock::time_point checked;
    const char* status;
    store::StatusSync outcome;
    const char* stored;
  } steps[] = {
      {"a later fetch", sub, t0 + seconds(2), "past_due", store::StatusSync::kUpdated, "past_due"},
      {"an earlier fetch", sub, t0 + seconds(1), "active", store::StatusSync::kStale, "past_due"},
      {"the same fetch time again", sub, t0 + seconds(2), "canceled", store::StatusSync::kUpdated,
       "canceled"},
      {"an unknown subscription", "sub_unknown", t0 + seconds(9), "active", store::StatusSync::kNotRecorded,
       "canceled"},
  };
  // The steps build on each other, so their order matters. The fetch at +2 s is stored; the one at
  // +1 s is older and changes nothing; a second one at +2 s is not older, so it wins. An unknown
  // id is reported as kNotRecorded, not as an error, and leaves the known row alone.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    auto synced = Await(subscriptions_.SyncStatus(step.id, step.status, {}, step.checked));
    ASSERT_TRUE(synced) << synced.error().text();
    EXPECT_EQ(*synced, step.outcome);
    EXPECT_EQ(status(), step.stored);
  }
  // Syncing an unknown subscription must not create a row for it.
  EXPECT_EQ(Rows(account), 1);

  // A word the schema does not know is the database's error, logged.
  auto unknown = Await(subscriptions_.SyncStatus(sub, "Active", {}, t0 + seconds(5)));
  // +5 s is later than the stored +2 s, so the fetch is not stale and only the word itself can be
  // refused.
  ASSERT_FALSE(unknown);
  EXPECT_THAT(log_->Messages(), ElementsAre(unknown.error().text()));

  auto all = Await(subscriptions_.AllSubscriptions());
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_FALSE(all->empty());
  // The listing covers the whole database, other tests' rows included, so its size is not fixed.
  // It is ordered by ascending row id, which puts the row inserted last at the end.
  EXPECT_EQ(all->back().StripeSubscriptionID, sub);
  for (size_t i = 1; i < all->size(); ++i) EXPECT_LT((*all)[i - 1].ID, (*all)[i].ID);
}

// The dates travel with the status: stored by the fetch that stores the
// status, and never replaced by an earlier fetch's.
TEST_F(SubscriptionModelTest, ThePeriodIsKeptWithTheLatestFetch) {
  using std::chrono::seconds;
  using std::chrono::sys_seconds;
  auto [account, customer] = Customer();
  const std::string sub = Unique("sub");
  const auto t0 = std::chrono::system_clock::now();
  const sys_seconds feb4{seconds{1801699200}};  // 4 February 2027, 00:00 UTC
  // Ends a day (86400 seconds) before feb4 and is the only period with a TrialEnd, so leftovers of
  // it would show after the first sync.
  const store::SubscriptionPeriod trial{.CurrentPeriodEnd = feb4 - seconds(86400),
                                        .TrialEnd = feb4 - seconds(86400)};
  const store::SubscriptionPeriod renewing{.CurrentPeriodEnd = feb4};
  // Differs from renewing only in the two cancellation fields. The stale step sends renewing with
  // the status already stored, so only these fields can reveal a wrong overwrite.
  const store::SubscriptionPeriod ending{
      .CurrentPeriodEnd = feb4, .CancelAtPeriodEnd = true, .CancelAt = feb4};
  auto stored = [&] { return Await(subscriptions_.GetSubscriptionsFromAccount(account)).value().at(0); };

  ASSERT_TRUE(Await(subscriptions_.Insert(customer, sub, "cs", "trialing", trial, t0)));
  EXPECT_EQ(stored().Period, trial);

  const struct {
    const char* what;
    std::chrono::system_clock::time_point checked;
    const char* status;
    store::SubscriptionPeriod period;
    store::StatusSync outcome;
    store::SubscriptionPeriod kept;
  } steps[] = {
      {"a later fetch", t0 + seconds(2), "active", ending, store::StatusSync::kUpdated, ending},
      {"an earlier fetch", t0 + seconds(1), "active", renewing, store::StatusSync::kStale, ending},
      {"a fetch without any dates", t0 + seconds(3), "canceled", {}, store::StatusSync::kUpdated, {}},
  };
  // In the last step empty dates replace the stored ones: a newer fetch without dates clears them
  // and does not keep the old.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    auto synced = Await(subscriptions_.SyncStatus(sub, step.status, step.period, step.checked));
    ASSERT_TRUE(synced) << synced.error().text();
    EXPECT_EQ(*synced, step.outcome);
    EXPECT_EQ(stored().Period, step.kept);
  }

  // A row written before the columns existed reads as having none.
  const std::string old = Unique("sub");
  // Inserted without a period or a fetch time, which leaves the row without dates.
  ASSERT_TRUE(Await(subscriptions_.Insert(customer, old, "cs", "active")));
  auto all = Await(subscriptions_.AllSubscriptions()).value();
  EXPECT_EQ(all.back().StripeSubscriptionID, old);
  EXPECT_EQ(all.back().Period, store::SubscriptionPeriod{});
}

// Only past_due is given grace, and only while its period ended less than
// the grace ago; no grace keeps the rule of active or trialing.
TEST(CountsAsActive, ThePastDueGraceAtItsEdges) {
  using std::chrono::days;
  using std::chrono::seconds;
  // A fixed instant passed in as the current time, so the edges can be tested to the second
  // without a clock or a database.
  const std::chrono::sys_seconds now{seconds{1801699200}};
  auto row = [](const char* status, std::optional<std::chrono::sys_seconds> period_end) {
    store::Subscription s;
    s.Status = status;
    s.Period.CurrentPeriodEnd = period_end;
    return s;
  };
  // With 3 days of grace, a period that ended 3 days less a second ago still has one second left
  // and counts; one that ended exactly 3 days ago does not. Zero grace refuses past_due even while
  // its period is still running, and a missing period end gives nothing to measure from, so it is
  // refused too.
  const struct {
    const char* what;
    store::Subscription s;
    days grace;
    bool counts;
  } cases[] = {
      {"active without grace", row("active", now - days(40)), days(0), true},
      {"trialing without grace", row("trialing", std::nullopt), days(0), true},
      {"past due without grace", row("past_due", now + days(1)), days(0), false},
      {"past due, ended just now", row("past_due", now), days(3), true},
      {"past due, one second short of the grace", row("past_due", now - days(3) + seconds(1)), days(3), true},
      {"past due, exactly the grace ago", row("past_due", now - days(3)), days(3), false},
      {"past due, period still running", row("past_due", now + days(10)), days(3), true},
      {"past due without a period end", row("past_due", std::nullopt), days(3), false},
      {"unpaid is not given grace", row("unpaid", now), days(3), false},
      {"canceled is not given grace", row("canceled", now), days(3), false},
      {"incomplete is not given grace", row("incomplete", now), days(3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(store::CountsAsActive(c.s, c.grace, now), c.counts) << c.what;
}

TEST_F(SubscriptionModelTest, HasActiveSubscriptionGivesPastDueItsGrace) {
  using std::chrono::days;
  using std::chrono::seconds;
  // Period ends are held in whole seconds, and a finer clock value does not convert to them
  // implicitly.
  const auto now = std::chrono::floor<seconds>(std::chrono::system_clock::now());
  auto [account, customer] = Customer();
  ASSERT_TRUE(Await(subscriptions_.Insert(customer, Unique("sub"), "cs", "past_due",
                                          {.CurrentPeriodEnd = now - days(2)}, now)));
  // A copy over the same pools, so that setting its grace leaves the fixture's model without one.
  store::SubscriptionModel graceful = subscriptions_;
  graceful.PastDueGrace = days(3);
  EXPECT_FALSE(Await(subscriptions_.HasActiveSubscription(account, now)).value());
  EXPECT_TRUE(Await(graceful.HasActiveSubscription(account, now)).value());
  // The period ended 2 days ago, so a day later exactly 3 days have passed and the grace is used
  // up. The time is an argument, which saves the test from waiting or backdating the row.
  EXPECT_FALSE(Await(graceful.HasActiveSubscription(account, now + days(1))).value());
}

TEST_F(SubscriptionModelTest, AStripeCustomerIsStoredOnlyWhereNoneIs) {
  // Inserted directly so that the account starts without a customer id; a registered one would
  // already have it.
  auto id = Await(users_.Insert({.username = "first_use",
                                 .password = "pw",
                                 .firstname = "F",
                                 .lastname = "U",
                                 .email = "f@example.com"}));
  ASSERT_TRUE(id) << id.error().text();
  // The bool inside the result tells whether the id was stored. The second call finds one in
  // place, answers false without an error and leaves cus_first as it was.
  EXPECT_EQ(Await(users_.SetStripeIDIfEmpty(*id, "cus_first")).value(), true);
  EXPECT_EQ(Await(users_.SetStripeIDIfEmpty(*id, "cus_second")).value(), false);
  EXPECT_EQ(Await(users_.GetAccount(*id)).value().StripeID, "cus_first");
  EXPECT_EQ(Await(users_.AccountByStripeID("cus_first")).value(), *id);
  // The refused id was not stored anywhere either way; a customer that belongs to no account is
  // answered with the no-rows error.
  EXPECT_EQ(Await(users_.AccountByStripeID("cus_nobody")).error(), pg::ErrNoRows);
}

}  // namespace

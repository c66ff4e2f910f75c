#include <gmock/gmock.h>

#include "store_fixture.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SubscriptionModelTest : public StoreTest {
 protected:
  // A registered account and its Stripe customer id.
  std::pair<std::int32_t, std::string> Customer() {
    std::int32_t id = NewAccount();
    auto a = Await(users_.GetAccount(id));
    EXPECT_TRUE(a);
    return {id, a ? a->StripeID : ""};
  }
  std::int64_t Rows(std::int32_t account) {
    std::int64_t n = -1;
    auto read = StoreDb().QueryRow("SELECT count(*) FROM subscriptions WHERE account_id = $1", {account}, n);
    EXPECT_TRUE(read) << read.error().text();
    return n;
  }
  // A Stripe id no other test in this process has used.
  static std::string Unique(const std::string& prefix) {
    static int counter = 0;
    return prefix + "_" + std::to_string(++counter);
  }
};

TEST_F(SubscriptionModelTest, InsertRecordsForTheCustomersAccount) {
  auto [account, customer] = Customer();
  const std::string sub = Unique("sub"), checkout = Unique("cs");
  auto id = Await(subscriptions_.Insert(customer, sub, checkout, "trialing"));
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_GT(*id, 0);

  auto list = Await(subscriptions_.GetSubscriptionsFromAccount(account));
  ASSERT_TRUE(list) << list.error().text();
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

  auto unknown = Await(subscriptions_.Insert("cus_nobody", Unique("sub"), "cs", "active"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), pg::ErrNoRows);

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
  EXPECT_NE(replay.error().text().find("SQLSTATE 23505"), std::string::npos) << replay.error().text();

  EXPECT_EQ(Rows(account), 1);
  EXPECT_THAT(log_->Messages(),
              ElementsAre("pg: no rows in result set", bad_status.error().text(), replay.error().text()));
}

// An account whose Stripe customer is not made yet has an empty customer id;
// a subscription fetched without a customer must not land on it.
TEST_F(SubscriptionModelTest, AnEmptyCustomerIdMatchesNoAccount) {
  auto waiting = Await(users_.Insert({.username = Unique("nocustomer"),
                                      .password = "pw",
                                      .firstname = "No",
                                      .lastname = "Customer",
                                      .email = "n@example.com"}));
  ASSERT_TRUE(waiting) << waiting.error().text();
  ASSERT_EQ(Await(users_.GetAccount(*waiting)).value().StripeID, "");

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
  const char* statuses[] = {"incomplete", "incomplete_expired", "trialing", "active",
                            "past_due",   "canceled",           "unpaid",   "paused"};
  for (const char* status : statuses) {
    auto id = Await(subscriptions_.Insert(customer, Unique("sub"), "cs", status));
    EXPECT_TRUE(id) << status << ": " << (id ? "" : id.error().text());
  }
  auto list = Await(subscriptions_.GetSubscriptionsFromAccount(account));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), std::size(statuses));
}

TEST_F(SubscriptionModelTest, ActiveMeansActiveOrTrialing) {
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
    auto [account, customer] = Customer();
    for (const char* status : c.statuses)
      ASSERT_TRUE(Await(subscriptions_.Insert(customer, Unique("sub"), "cs", status)));
    EXPECT_EQ(Await(subscriptions_.HasActiveSubscription(account)).value(), c.active)
        << ::testing::PrintToString(c.statuses);
  }
  auto list = Await(subscriptions_.GetSubscriptionsFromAccount(NewAccount()));
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_TRUE(list->empty());
}

// States the schema forbids, made by hand in a database of its own: status
// words compared byte for byte, and a NULL that spoils the whole listing.
TEST_F(SubscriptionModelTest, RowsTheSystemNeverWrites) {
  testdb::TestDatabase odd("models_odd");
  TESTDB_REQUIRE(odd);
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
  store::SubscriptionModel subs{pools->get()};
  auto id_of = [&](const char* name) {
    std::int32_t id = 0;
    auto read = odd.QueryRow("SELECT id FROM accounts WHERE username = $1", {name}, id);
    EXPECT_TRUE(read) << read.error().text();
    return id;
  };

  auto near_misses = Await(subs.GetSubscriptionsFromAccount(id_of("a")));
  ASSERT_TRUE(near_misses);
  EXPECT_EQ(near_misses->size(), 4u);
  EXPECT_FALSE(Await(subs.HasActiveSubscription(id_of("a"))).value());
  EXPECT_TRUE(Await(subs.HasActiveSubscription(id_of("b"))).value());

  auto spoiled = Await(subs.GetSubscriptionsFromAccount(id_of("c")));
  ASSERT_FALSE(spoiled);
  EXPECT_EQ(spoiled.error().text(), "pg: can't scan NULL into string (column \"stripe_checkout_id\")");
  // Rows it cannot read are a failure to answer, not "no plan".
  auto unreadable = Await(subs.HasActiveSubscription(id_of("c")));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(), spoiled.error().text());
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
  ASSERT_TRUE(Await(subscriptions_.Insert(customer, sub, "cs", "active", t0)));
  auto status = [&] {
    return Await(subscriptions_.GetSubscriptionsFromAccount(account)).value().at(0).Status;
  };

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
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    auto synced = Await(subscriptions_.SyncStatus(step.id, step.status, step.checked));
    ASSERT_TRUE(synced) << synced.error().text();
    EXPECT_EQ(*synced, step.outcome);
    EXPECT_EQ(status(), step.stored);
  }
  EXPECT_EQ(Rows(account), 1);

  // A word the schema does not know is the database's error, logged.
  auto unknown = Await(subscriptions_.SyncStatus(sub, "Active", t0 + seconds(5)));
  ASSERT_FALSE(unknown);
  EXPECT_THAT(log_->Messages(), ElementsAre(unknown.error().text()));

  auto all = Await(subscriptions_.AllSubscriptions());
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_FALSE(all->empty());
  EXPECT_EQ(all->back().StripeSubscriptionID, sub);
  for (size_t i = 1; i < all->size(); ++i) EXPECT_LT((*all)[i - 1].ID, (*all)[i].ID);
}

TEST_F(SubscriptionModelTest, AStripeCustomerIsStoredOnlyWhereNoneIs) {
  auto id = Await(users_.Insert({.username = "first_use",
                                 .password = "pw",
                                 .firstname = "F",
                                 .lastname = "U",
                                 .email = "f@example.com"}));
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(Await(users_.SetStripeIDIfEmpty(*id, "cus_first")).value(), true);
  EXPECT_EQ(Await(users_.SetStripeIDIfEmpty(*id, "cus_second")).value(), false);
  EXPECT_EQ(Await(users_.GetAccount(*id)).value().StripeID, "cus_first");
  EXPECT_EQ(Await(users_.AccountByStripeID("cus_first")).value(), *id);
  EXPECT_EQ(Await(users_.AccountByStripeID("cus_nobody")).error(), pg::ErrNoRows);
}

}  // namespace

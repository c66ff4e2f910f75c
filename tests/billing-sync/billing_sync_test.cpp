// billing-sync run as its program against a fresh database and the fake Stripe:
// what it writes, what it leaves alone, what it prints and how it exits.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "fake_stripe.hpp"
#include "httpclient/client.hpp"
#include "offload/await.hpp"
#include "pg/async_pools.hpp"
#include "store/subscriptions.hpp"
#include "support/testdb.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Given to the fake as the key it expects and to billing-sync as the key it sends, so the two must
// stay the same.
constexpr const char* kKey = "sk_test_billing_sync";

// A program that could not be started or was killed by a signal also leaves status at -1, which no
// test expects, so neither can pass for a normal exit.
struct Outcome {
  int status = -1;                 // exit status, -1 when it did not exit normally
  std::vector<std::string> lines;  // standard output
};

// Runs billing-sync with the given arguments and settings on top of this
// process's environment (an empty value removes the variable).
Outcome RunBillingSync(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& settings) {
  // A map, so that a setting replaces the inherited variable of the same name instead of adding a
  // second entry.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : settings) {
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  // The program's own path goes first, as argv[0].
  std::vector<std::string> env_entries, argv_entries{BILLING_SYNC_PATH};
  for (const auto& [name, value] : env) env_entries.push_back(name + "=" + value);
  argv_entries.insert(argv_entries.end(), args.begin(), args.end());
  // These hold bare pointers into env_entries and argv_entries, so neither of those may change or
  // go away before the program is started.
  std::vector<char*> envp, argv;
  for (auto& e : env_entries) envp.push_back(e.data());
  for (auto& a : argv_entries) argv.push_back(a.data());
  // posix_spawn finds the end of both arrays by a null pointer.
  envp.push_back(nullptr);
  argv.push_back(nullptr);

  // The process id keeps test processes running side by side from sharing a file. Within one
  // process the runs follow each other, and each removes its file.
  const auto out_path =
      std::filesystem::temp_directory_path() / ("billing-sync-" + std::to_string(getpid()) + ".out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected; standard error still goes where the test's own goes, so
  // error messages do not show up in lines.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  // Runs the file at exactly this path, without searching PATH. Failure comes back as the return
  // value, not through errno.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Outcome run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << BILLING_SYNC_PATH;
    return run;
  }
  int status = 0;
  // Waiting first also makes sure that the output is complete before it is read.
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  std::ifstream out(out_path);
  // getline strips the line ends and also returns a last line that has none.
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  std::filesystem::remove(out_path);
  return run;
}

// Given puts a subscription both in the database and in the fake Stripe, Sync runs the real
// program against the two, and Stored reads back what the run left. The program is a separate
// process, so it meets the test only through the database, the fake's port, its settings and its
// output.
class BillingSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESTDB_REQUIRE(db_);
    // The test's own connections, used through the store to write and read rows; billing-sync
    // opens its own from the DSN.
    auto pools = pg::AsyncPools::Open(db_.Dsn());
    ASSERT_TRUE(pools) << pools.error().text();
    pools_ = std::move(*pools);
    subscriptions_.DB = pools_.get();
    auto port = fake_.Start();
    ASSERT_TRUE(port) << port.error();
    // Only known after Start, because port 0 lets the system pick a free one.
    base_ = "http://" + fake_.Address();
    // Exec answers with an error text, empty on success. The stripe_id has to be the customer that
    // Given uses for its subscriptions.
    ASSERT_EQ(db_.Exec("INSERT INTO accounts (username, firstname, lastname, email, created, stripe_id) "
                       "VALUES ('ada', 'Ada', 'Lovelace', 'ada@example.com', now(), 'cus_ada')"),
              "");
  }

  // A subscription stored with one status, its status fetched at `checked`,
  // and held by the fake Stripe with another; stored with the fake's dates
  // unless `renewed_at_stripe` moves the fake's period end on a month.
  void Given(const std::string& id, const std::string& stored, const std::string& at_stripe,
             std::chrono::system_clock::time_point checked, bool renewed_at_stripe = false) {
    // Created at the fake first, because the fake chooses the period's dates. Copying them into
    // the row leaves the status as the only possible difference.
    const json created =
        Control("/_test/subscriptions", {{"id", id}, {"customer", "cus_ada"}, {"status", at_stripe}});
    const store::SubscriptionPeriod period = PeriodOf(created);
    auto inserted = Await(subscriptions_.Insert("cus_ada", id, "cs_" + id, stored, period, checked));
    // An ASSERT in a helper leaves only the helper: the test itself runs on, already marked as
    // failed.
    ASSERT_TRUE(inserted) << inserted.error().text();
    // Done after the insert, so that the row keeps the old end. 2592000 seconds are 30 days.
    if (renewed_at_stripe)
      Control("/_test/subscriptions/" + id,
              {{"status", at_stripe},
               {"current_period_end", created["current_period_end"].get<int64_t>() + 2592000}});
  }

  // The period the fake answers with.
  static store::SubscriptionPeriod PeriodOf(const json& subscription) {
    // A null date becomes an empty optional. The name has to be present, though: operator[] on a
    // const json gives no defined result for a missing key.
    auto time = [&](const char* name) -> std::optional<std::chrono::sys_seconds> {
      if (subscription[name].is_null()) return std::nullopt;
      return std::chrono::sys_seconds{std::chrono::seconds{subscription[name].get<int64_t>()}};
    };
    return {.CurrentPeriodEnd = time("current_period_end"),
            .CancelAtPeriodEnd = subscription["cancel_at_period_end"].get<bool>(),
            .CancelAt = time("cancel_at"),
            .TrialEnd = time("trial_end")};
  }

  // Sends JSON to one of the fake's control paths and returns its answer. It uses EXPECT because
  // ASSERT works only in functions that return void.
  json Control(const std::string& path, const json& body) {
    auto response = http_.Do({"POST", base_ + path, {{"Content-Type", "application/json"}}, body.dump()});
    EXPECT_TRUE(response) << response.error().text();
    if (!response) return json();
    EXPECT_EQ(response->status, 200) << response->body;
    // With false as the last argument a body that is not JSON gives a discarded value instead of
    // an exception.
    return json::parse(response->body, nullptr, false);
  }

  // The empty STRIPE_TIMEOUT removes one inherited from the developer's environment, so that it
  // cannot change how the run behaves.
  Outcome Sync(const std::vector<std::string>& args = {}) {
    return RunBillingSync(args, {{"DATABASE_DSN", db_.Dsn()},
                                 {"STRIPE_SECRET_KEY", kKey},
                                 {"STRIPE_API_BASE", base_},
                                 {"STRIPE_TIMEOUT", ""}});
  }

  // Each stored subscription's status and whether its status_checked is still
  // the one Given wrote (an hour ago or in an hour): a row billing-sync wrote
  // carries the time of its fetch instead.
  std::map<std::string, std::pair<std::string, bool>> Stored() {
    std::map<std::string, std::pair<std::string, bool>> out;
    auto rows = Await(subscriptions_.AllSubscriptions());
    EXPECT_TRUE(rows) << rows.error().text();
    if (!rows) return out;
    for (const auto& row : *rows) {
      // The limit of 1800 seconds lies halfway between the two cases. A time from Given is about
      // 3600 seconds away, before or after now, and abs covers both; one written by the run is
      // only moments old.
      bool untouched = false;
      auto read = db_.QueryRow(
          "SELECT abs(extract(epoch FROM status_checked - now())) > 1800 FROM subscriptions "
          "WHERE stripe_subscription_id = $1",
          {row.StripeSubscriptionID}, untouched);
      EXPECT_TRUE(read) << read.error().text();
      out[row.StripeSubscriptionID] = {row.Status, untouched};
    }
    return out;
  }

  // Runs a store's coroutine to its end.
  template <class T>
  T Await(boost::asio::awaitable<T> task) {
    return offload::Await(context_, std::move(task));
  }

  // The order of the members matters, as they are destroyed in reverse: pools_ goes before the
  // context_ and the db_ declared above it.
  testdb::TestDatabase db_{"billing_sync"};
  boost::asio::io_context context_{1};
  std::unique_ptr<pg::AsyncPools> pools_;
  store::SubscriptionModel subscriptions_;
  // Port 0 asks for any free port, so tests can run at the same time without colliding.
  fakestripe::Server fake_{fakestripe::Options{.host = "127.0.0.1", .port = 0, .key = kKey}};
  httpclient::Client http_;
  std::string base_;
};

// A status that differs is written with the fetch's time; an equal one is not
// written at all; a row whose stored status came from a fetch that started
// after billing-sync's (a webhook handled meanwhile) keeps it.
TEST_F(BillingSyncTest, StoresTheStatusesThatDifferAndLeavesTheRest) {
  // One base time for the three rows; the offsets of an hour are what Stored relies on to tell an
  // untouched row.
  const auto now = std::chrono::system_clock::now();
  Given("sub_changed", "active", "canceled", now - 1h);
  Given("sub_same", "active", "active", now - 1h);
  // The statuses differ here, so only the later status_checked can keep the row from being
  // written.
  Given("sub_newer", "active", "past_due", now + 1h);

  const Outcome run = Sync();
  EXPECT_EQ(run.status, 0);
  // Compared whole, so the order counts as well: the lines come in the order the rows were given.
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "sub_changed: active → canceled",
                           "sub_same: unchanged (active)",
                           "sub_newer: unchanged (a later fetch already stored its status)",
                           "checked 3, changed 1, failed 0",
                       }));
  using Row = std::pair<std::string, bool>;
  // The second value is true where the run left status_checked alone. For sub_same this shows that
  // an equal status does not even refresh the time.
  EXPECT_EQ(Stored(), (std::map<std::string, Row>{{"sub_changed", {"canceled", false}},
                                                  {"sub_same", {"active", true}},
                                                  {"sub_newer", {"active", true}}}));
}

// A renewal moves the period's end without changing the status: the new date
// is stored all the same.
TEST_F(BillingSyncTest, StoresNewDatesUnderAnUnchangedStatus) {
  // The last argument moves the period's end at the fake after the row has been stored.
  Given("sub_renewed", "active", "active", std::chrono::system_clock::now() - 1h, true);
  const Outcome run = Sync();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"sub_renewed: active, dates updated",
                                                 "checked 1, changed 1, failed 0"}));
  // The expected dates are read back from the fake, so the row is compared with what Stripe would
  // answer and not with a sum repeated in the test.
  auto calls = http_.Do({"GET", base_ + "/_test/subscriptions", {}, ""});
  ASSERT_TRUE(calls) << calls.error().text();
  const json at_stripe = json::parse(calls->body, nullptr, false)["sub_renewed"];
  auto rows = Await(subscriptions_.AllSubscriptions());
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).Period, PeriodOf(at_stripe));
  // False means that status_checked was rewritten too, although the status is the same.
  EXPECT_EQ(Stored().at("sub_renewed"), std::make_pair(std::string("active"), false));
}

// One row that differs and one that does not. The program still fetches and compares, but the
// summary says "would change" and exits with 0.
TEST_F(BillingSyncTest, DryRunReportsWhatWouldChangeAndWritesNothing) {
  const auto an_hour_ago = std::chrono::system_clock::now() - 1h;
  Given("sub_changed", "active", "unpaid", an_hour_ago);
  Given("sub_same", "trialing", "trialing", an_hour_ago);

  const Outcome run = Sync({"--dry-run"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "sub_changed: active → unpaid (dry run, not written)",
                           "sub_same: unchanged (trialing)",
                           "checked 2, would change 1, failed 0",
                       }));
  using Row = std::pair<std::string, bool>;
  // Both rows keep their old status and their old time, so the dry run did not even record that it
  // had checked.
  EXPECT_EQ(Stored(), (std::map<std::string, Row>{{"sub_changed", {"active", true}},
                                                  {"sub_same", {"trialing", true}}}));
}

// A failed fetch or update is reported and counted; the others are still
// brought in line, and the exit status says something failed.
TEST_F(BillingSyncTest, FailuresAreCountedAndTheRestStillSynced) {
  const auto an_hour_ago = std::chrono::system_clock::now() - 1h;
  Given("sub_unreachable", "active", "canceled", an_hour_ago);
  Given("sub_changed", "active", "past_due", an_hour_ago);
  // The fake hands this status out like any other, so here it is storing it that fails, whereas
  // sub_unreachable fails at the fetch.
  Given("sub_unknown_status", "active", "no_such_status", an_hour_ago);
  // Tied to one method and path, so the fetches of the other two subscriptions still succeed.
  Control("/_test/failures",
          {{"method", "GET"},
           {"path", "/v1/subscriptions/sub_unreachable"},
           {"status", 400},
           {"error", {{"type", "invalid_request_error"}, {"message", "refused by the test"}}}});

  const Outcome run = Sync();
  EXPECT_EQ(run.status, 1);
  // An ASSERT, because the lines are indexed right below.
  ASSERT_EQ(run.lines.size(), 4u) << ::testing::PrintToString(run.lines);
  // Only the start and the fake's own message are checked, leaving the wording between them free.
  EXPECT_TRUE(run.lines[0].starts_with("sub_unreachable: failed: ")) << run.lines[0];
  EXPECT_NE(run.lines[0].find("refused by the test"), std::string::npos) << run.lines[0];
  EXPECT_EQ(run.lines[1], "sub_changed: active → past_due");
  EXPECT_TRUE(run.lines[2].starts_with("sub_unknown_status: failed: ")) << run.lines[2];
  // The changed and the failed add up to the three checked. The good row stands between the two
  // bad ones, which shows that a failure does not end the run.
  EXPECT_EQ(run.lines[3], "checked 3, changed 1, failed 2");
  using Row = std::pair<std::string, bool>;
  // Failed rows keep both status and time, so they still look as old as they are.
  EXPECT_EQ(Stored(), (std::map<std::string, Row>{{"sub_unreachable", {"active", true}},
                                                  {"sub_changed", {"past_due", false}},
                                                  {"sub_unknown_status", {"active", true}}}));
}

// Accounts whose address or names changed while Stripe could not be reached
// are marked; their customers get the account's e-mail and name, the mark
// goes, and a customer Stripe does not know is reported and stays marked.
TEST_F(BillingSyncTest, MendsTheCustomersOfMarkedAccounts) {
  // Made through the fake's ordinary API, form-encoded as Stripe takes it: "+" is a space and
  // "%40" an @. The old name and address are what the run has to replace.
  auto made = http_.Do({"POST",
                        base_ + "/v1/customers",
                        {{"Authorization", std::string("Bearer ") + kKey},
                         {"Stripe-Version", "2024-04-10"},
                         {"Content-Type", "application/x-www-form-urlencoded"}},
                        "name=Old+Name&email=old%40example.com"});
  ASSERT_TRUE(made && made->status == 200) << (made ? made->body : made.error().text());
  const std::string customer = json::parse(made->body)["id"];
  // Has no WHERE, so it must run while ada's is the only account, before bob is added. The fake
  // picks the customer's id, hence the update of the row from SetUp.
  ASSERT_EQ(db_.Exec("UPDATE accounts SET stripe_id = '" + customer + "', stripe_customer_stale = true"), "");
  // The fake was never told of cus_gone, so updating this customer must fail.
  ASSERT_EQ(
      db_.Exec(
          "INSERT INTO accounts (username, firstname, lastname, email, created, stripe_id,"
          " stripe_customer_stale) VALUES ('bob', 'Bob', 'B', 'bob@example.com', now(), 'cus_gone', true)"),
      "");
  auto stale = [&](const std::string& username) {
    bool marked = false;
    auto read =
        db_.QueryRow("SELECT stripe_customer_stale FROM accounts WHERE username = $1", {username}, marked);
    EXPECT_TRUE(read) << read.error().text();
    return marked;
  };
  // The program names accounts by their ids, which the database hands out, so the expected lines
  // are built from what it holds.
  std::int32_t ada = 0, bob = 0;
  ASSERT_TRUE(db_.QueryRow("SELECT id FROM accounts WHERE username = 'ada'", {}, ada));
  ASSERT_TRUE(db_.QueryRow("SELECT id FROM accounts WHERE username = 'bob'", {}, bob));
  const std::string ada_line = "account " + std::to_string(ada) + " (" + customer + "): ";
  const std::string bob_line = "account " + std::to_string(bob) + " (cus_gone): ";

  // The dry run has to come first: it leaves the marks in place for the real run, which clears
  // ada's.
  const Outcome dry = Sync({"--dry-run"});
  EXPECT_EQ(dry.status, 0);
  // Bob counts among the two to update and not as failed, as nothing is sent that would show his
  // customer to be unknown. No subscription was given, hence "checked 0".
  EXPECT_EQ(dry.lines, (std::vector<std::string>{
                           ada_line + "customer's e-mail and name behind (dry run, not written)",
                           bob_line + "customer's e-mail and name behind (dry run, not written)",
                           "customers to update 2, failed 0",
                           "checked 0, would change 0, failed 0",
                       }));
  EXPECT_TRUE(stale("ada"));

  const Outcome run = Sync();
  // One failed customer is enough for exit status 1, even though ada's was updated.
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.lines.size(), 4u) << ::testing::PrintToString(run.lines);
  EXPECT_EQ(run.lines[0], ada_line + "customer's e-mail and name updated");
  EXPECT_TRUE(run.lines[1].starts_with(bob_line + "failed: ")) << run.lines[1];
  EXPECT_EQ(run.lines[2], "customers updated 1, failed 1");
  EXPECT_FALSE(stale("ada"));
  EXPECT_TRUE(stale("bob"));
  auto customers = http_.Do({"GET", base_ + "/_test/customers", {}, ""});
  ASSERT_TRUE(customers) << customers.error().text();
  // The name is ada's first and last name joined by a space.
  const json held = json::parse(customers->body)[customer];
  EXPECT_EQ(held["name"], "Ada Lovelace");
  EXPECT_EQ(held["email"], "ada@example.com");
}

TEST_F(BillingSyncTest, AnUnreachableDatabaseFailsBeforeAnyFetch) {
  // Stored and fake status differ, so a run that did reach the database would have something to
  // fetch.
  Given("sub_a", "active", "canceled", std::chrono::system_clock::now() - 1h);
  // Goes round Sync to give a DSN that leads nowhere, while the Stripe settings stay valid so that
  // only the database can be at fault.
  const Outcome run =
      RunBillingSync({}, {{"DATABASE_DSN", "host=127.0.0.1 port=1 sslmode=disable connect_timeout=5"},
                          {"STRIPE_SECRET_KEY", kKey},
                          {"STRIPE_API_BASE", base_}});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.lines.empty()) << ::testing::PrintToString(run.lines);
  auto calls = http_.Do({"GET", base_ + "/_test/calls", {}, ""});
  ASSERT_TRUE(calls) << calls.error().text();
  // Empty although Given has talked to the fake, so the list leaves out the /_test/ requests and
  // shows just what billing-sync sent.
  EXPECT_EQ(json::parse(calls->body, nullptr, false), json::array());
}

// Needs no fixture: these command lines are settled before any database or Stripe is used.
TEST(BillingSyncCommandLine, HelpAndBadCommandLines) {
  // Help exits with 0 and a bad command line with 2, which keeps it apart from the 1 of a failed
  // run. A good flag does not excuse a stray argument after it.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-h"}, 0},      {{"--help"}, 0},
      {{"--bogus"}, 2}, {{"--dry-run=maybe"}, 2},
      {{"extra"}, 2},   {{"--dry-run", "extra"}, 2},
  };
  for (const auto& c : cases) {
    // No settings: a command line that got past parsing would fail with 1.
    const Outcome run = RunBillingSync(c.args, {{"DATABASE_DSN", ""}, {"STRIPE_SECRET_KEY", ""}});
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args);
    // Holds for help too: its text must not go to standard output.
    EXPECT_TRUE(run.lines.empty()) << ::testing::PrintToString(c.args);
  }
}

}  // namespace

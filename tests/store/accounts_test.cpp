/*
 * Runs account registration, login, session checks, password changes and deletion against a
 * database and a fake Stripe server driven through /_test/ paths. Tests act through ops_ and
 * users_, then look at the outcome from several sides: the returned value or error, the stored
 * row, the requests Stripe received and the captured log. The log and Stripe's call list add up
 * within a test, so checks either count from a baseline, clear the list first or compare the whole
 * sequence. Steps that change shared state, such as triggers, column constraints and hashing
 * limits, are undone within the test that made them.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/argon2id.hpp"
#include "crypto/derivation_slots.hpp"
#include "store_fixture.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using UsermodelTest = StoreTest;
using RegistrationTest = StoreTest;

// Follows one registration through to the row, the Stripe customer and a first login. The
// apostrophe in the username and the non-ASCII letter in the password check that both survive
// storage and hashing unchanged.
TEST_F(RegistrationTest, StoresTheAccountAndItsStripeCustomer) {
  // Cut to whole seconds and taken before the call, so it can anchor the window for Created below.
  // The window reaches from 5 seconds earlier to 60 seconds later, which tolerates small clock
  // differences and a slow run.
  const auto before = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  auto id = Await(ops_->Register({.username = "o'brien",
                                  .password = "s3cret pässword",
                                  .firstname = "Flann",
                                  .lastname = "O'Brien",
                                  .email = "flann@example.com"}));
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_GT(*id, 0);

  auto calls = Control("GET", "/_test/calls");
  // Has to stop the test on a mismatch, because the next lines index calls[0].
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["method"], "POST");
  EXPECT_EQ(calls[0]["path"], "/v1/customers");
  EXPECT_EQ(calls[0]["form"]["name"], "Flann O'Brien");
  EXPECT_EQ(calls[0]["form"]["email"], "flann@example.com");
  auto customers = Control("GET", "/_test/customers");
  ASSERT_EQ(customers.size(), 1u);
  // The customers come back as a JSON object keyed by customer id, so the key of the single entry
  // is the id that the row must carry as StripeID.
  const std::string customer_id = customers.begin().key();

  auto a = Await(users_.GetAccount(*id));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->ID, *id);
  EXPECT_EQ(a->Username, "o'brien");
  // Only the prefix is fixed: the variant, version 19, 65536 KiB of memory and one pass. The
  // parallelism, salt and digest after it are left open, as the salt differs from hash to hash.
  EXPECT_THAT(a->Password, StartsWith("$argon2id$v=19$m=65536,t=1,p="));
  EXPECT_EQ(a->Color, 0);
  EXPECT_EQ(a->Firstname, "Flann");
  EXPECT_EQ(a->Lastname, "O'Brien");
  EXPECT_EQ(a->Email, "flann@example.com");
  EXPECT_GE(a->Created, before - std::chrono::seconds(5));
  EXPECT_LE(a->Created, before + std::chrono::seconds(60));
  EXPECT_EQ(a->StripeID, customer_id);

  auto who = Await(users_.Authenticate("o'brien", "s3cret pässword"));
  ASSERT_TRUE(who) << who.error().text();
  EXPECT_EQ(who->ID, *id);
  // A new account is at generation 0, so a session carrying 0 counts as current.
  EXPECT_TRUE(Await(users_.CurrentAccount(*id, 0)).value().current);
  EXPECT_THAT(log_->Messages(), IsEmpty());
}

// The customer name is first name, blank, last name; with both names empty just the blank is left,
// and registration still goes through.
TEST_F(RegistrationTest, EmptyNamesMakeACustomerNamedOneSpace) {
  auto id = Await(ops_->Register(
      {.username = "nameless", .password = "pw", .firstname = "", .lastname = "", .email = ""}));
  ASSERT_TRUE(id) << id.error().text();
  auto calls = Control("GET", "/_test/calls");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["form"]["name"], " ");
  auto a = Await(users_.GetAccount(*id));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Firstname, "");
  EXPECT_EQ(a->Email, "");
  // Empty texts are stored as empty texts, not NULL.
  EXPECT_EQ(StoreDb().Exec("DO $$ BEGIN IF EXISTS (SELECT 1 FROM accounts WHERE firstname IS NULL "
                           "OR lastname IS NULL OR email IS NULL) THEN RAISE 'NULL stored'; END IF; "
                           "END $$"),
            "");
}

// The two registrations share nothing but the username, so the collision can come from that column
// alone.
TEST_F(RegistrationTest, DuplicateUsernameIsTheDatabasesErrorAndLogged) {
  ASSERT_TRUE(Await(ops_->Register(
      {.username = "twin", .password = "pw", .firstname = "A", .lastname = "B", .email = "a@example.com"})));
  auto again = Await(ops_->Register({.username = "twin",
                                     .password = "other",
                                     .firstname = "C",
                                     .lastname = "D",
                                     .email = "c@example.com"}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), err::Code::kAlreadyExists);
  // 23505 is PostgreSQL's unique_violation. Finding it in the text shows that the constraint
  // refused the row and that the database's own error is passed on to the caller.
  EXPECT_NE(again.error().text().find("SQLSTATE 23505"), std::string::npos) << again.error().text();
  EXPECT_THAT(log_->Messages(), ElementsAre(again.error().text()));
  EXPECT_EQ(StripeCalls().size(), 1u);  // only the first registration reached Stripe
}

// Registration succeeds once the row is stored. A failure at Stripe is logged but not returned,
// and leaves StripeID empty.
TEST_F(RegistrationTest, StripeFailureLeavesAnAccountThatWorksWithoutACustomer) {
  // Must be set before Register, since the customer is requested within that call.
  FailStripe("POST", "/v1/customers");
  auto id = Await(ops_->Register({.username = "nostripe",
                                  .password = "pw",
                                  .firstname = "No",
                                  .lastname = "Stripe",
                                  .email = "n@example.com"}));
  ASSERT_TRUE(id) << "the row was stored: " << id.error().text();
  auto logged = log_->Messages();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("refused by the test"), std::string::npos) << logged[0];

  auto who = Await(users_.Authenticate("nostripe", "pw"));
  ASSERT_TRUE(who) << who.error().text();
  auto a = Await(users_.GetAccount(who->ID));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->StripeID, "");
  EXPECT_TRUE(Await(users_.CurrentAccount(who->ID, 0)).value().current);

  EXPECT_EQ(who->ID, *id);
  // Empties the recorded calls, so that the check after DeleteAccount sees nothing left over from
  // the registration.
  Control("DELETE", "/_test/calls");
  EXPECT_TRUE(Await(ops_->DeleteAccount(who->ID)));
  // With an empty StripeID there is no customer to remove, so deletion sends Stripe no request at
  // all.
  EXPECT_THAT(StripeCalls(), IsEmpty());
  EXPECT_FALSE(Await(users_.CurrentAccount(who->ID, 0)).value().current);
}

// Registration inserts the row, creates the customer and then updates the row with the customer's
// id. This test breaks the last step and expects the first two to stand.
TEST_F(RegistrationTest, FailedStripeIdUpdateKeepsRowAndCustomer) {
  // The trigger fires on UPDATE but not on INSERT, so the new row gets in and only the later write
  // of the Stripe id is refused.
  ASSERT_EQ(StoreDb().Exec(R"(
      CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN RAISE EXCEPTION 'refused by trigger'; END $$;
      CREATE TRIGGER refuse_update BEFORE UPDATE ON accounts FOR EACH ROW EXECUTE FUNCTION refuse();)"),
            "");
  auto id = Await(ops_->Register({.username = "noupdate",
                                  .password = "pw",
                                  .firstname = "No",
                                  .lastname = "Update",
                                  .email = "n@example.com"}));
  // Dropped before the assertions on id, because a failing ASSERT returns at once and would leave
  // the trigger on the table.
  EXPECT_EQ(StoreDb().Exec("DROP TRIGGER refuse_update ON accounts; DROP FUNCTION refuse();"), "");
  ASSERT_TRUE(id) << "the row was stored: " << id.error().text();
  // P0001 is the SQLSTATE that PL/pgSQL gives to a plain RAISE EXCEPTION.
  EXPECT_THAT(log_->Messages(), ElementsAre("ERROR: refused by trigger (SQLSTATE P0001)"));
  EXPECT_EQ(Control("GET", "/_test/customers").size(), 1u);  // the customer stays at Stripe
  auto who = Await(users_.Authenticate("noupdate", "pw"));
  ASSERT_TRUE(who);
  EXPECT_EQ(Await(users_.GetAccount(who->ID)).value().StripeID, "");
}

TEST_F(UsermodelTest, GetAccountErrors) {
  // A nonzero id without a row yields the driver's ErrNoRows, which callers must tell apart from
  // the store's ErrNoRecord, the answer to id 0.
  auto missing = Await(users_.GetAccount(999999));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), pg::ErrNoRows);
  EXPECT_NE(missing.error(), store::ErrNoRecord);

  // A NULL in a column read as a non-nullable value fails the read; a NULL hash reads as empty.
  std::int32_t id = NewAccount();
  ASSERT_EQ(StoreDb().Exec("UPDATE accounts SET password = NULL WHERE id = " + std::to_string(id)), "");
  auto no_hash = Await(users_.GetAccount(id));
  ASSERT_TRUE(no_hash) << no_hash.error().text();
  EXPECT_EQ(no_hash->Password, "");
  // The constraint has to go first, or the UPDATE to NULL would itself be refused.
  ASSERT_EQ(StoreDb().Exec("ALTER TABLE accounts ALTER COLUMN firstname DROP NOT NULL; "
                           "UPDATE accounts SET firstname = NULL WHERE id = " +
                           std::to_string(id)),
            "");
  auto null_name = Await(users_.GetAccount(id));
  // The row with the NULL is deleted before SET NOT NULL, which PostgreSQL rejects while such a
  // row exists. The cleanup also precedes the ASSERT, so a failure cannot skip it.
  EXPECT_EQ(StoreDb().Exec("DELETE FROM accounts WHERE firstname IS NULL; "
                           "ALTER TABLE accounts ALTER COLUMN firstname SET NOT NULL"),
            "");
  ASSERT_FALSE(null_name);
  EXPECT_EQ(null_name.error().text(), "pg: can't scan NULL into string (column \"firstname\")");
  EXPECT_THAT(log_->Messages(), IsEmpty());
}

// Callers get the same error whether the name, the password or the stored hash is at fault, and
// nothing is logged.
TEST_F(UsermodelTest, EveryFailedLoginIsInvalidCredentialsAndSilent) {
  std::int32_t id = NewAccount("right password");
  const std::string hash = Await(users_.GetAccount(id)).value().Password;
  auto with_hash = [&](const std::string& stored) {
    return StoreDb().Exec("UPDATE accounts SET password = '" + stored + "' WHERE id = " + std::to_string(id));
  };
  std::string argon2i = hash;
  // Nine characters are replaced by eight, which leaves the '$' before the version field in place.
  argon2i.replace(0, 9, "$argon2i");  // "$argon2id" -> "$argon2i"
  std::string v16 = hash;
  v16.replace(v16.find("v=19"), 4, "v=16");
  // Cutting at the last '$' drops the digest. Split at '$', a full hash has six fields, counting
  // the empty one before the first '$'; five remain.
  std::string five_fields = hash.substr(0, hash.rfind('$'));

  // Empty strings are markers here: an empty stored keeps the real hash, and an empty username
  // means the account's own name.
  struct Case {
    const char* what;
    std::string stored;  // empty: keep the stored hash
    const char* username;
    const char* password;
  } cases[] = {
      {"unknown user", "", "nobody", "right password"},
      {"wrong password", "", "", "wrong password"},
      {"password with a trailing blank", "", "", "right password "},
      {"another variant", argon2i, "", "right password"},
      {"version 16", v16, "", "right password"},
      {"five fields", five_fields, "", "right password"},
  };
  const std::string username = Await(users_.GetAccount(id)).value().Username;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Writes the hash anew in each round, so a damaged one from the round before cannot cause the
    // next failure.
    ASSERT_EQ(with_hash(c.stored.empty() ? hash : c.stored), "");
    // Looks at the first character of the name; a terminator there means empty, and the real
    // username is used.
    auto r = Await(users_.Authenticate(*c.username ? c.username : username, c.password));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), store::ErrInvalidCredentials);
  }
  // Kept out of the table because with_hash puts its argument in quotes and so cannot write a
  // NULL.
  ASSERT_EQ(StoreDb().Exec("UPDATE accounts SET password = NULL WHERE id = " + std::to_string(id)), "");
  EXPECT_EQ(Await(users_.Authenticate(username, "right password")).error(), store::ErrInvalidCredentials);

  // With the hash restored the same login works.
  ASSERT_EQ(with_hash(hash), "");
  // Shows that the refusals came from the altered inputs and not from some lasting effect of the
  // failed attempts on the account.
  EXPECT_EQ(Await(users_.Authenticate(username, "right password")).value().ID, id);
  EXPECT_THAT(log_->Messages(), IsEmpty());
}

// Whatever the name, a login costs one derivation: an unknown name or an
// account without a password runs one against a stand-in hash, so the answer's
// timing tells no account names apart.
TEST_F(UsermodelTest, EveryLoginRunsOneDerivation) {
  // Two accounts are needed: one keeps its hash for the normal logins, while the other has its
  // password overwritten in each round.
  const std::int32_t id = NewAccount("right password");
  const std::int32_t without = NewAccount("right password");
  const std::string username = Await(users_.GetAccount(id)).value().Username;
  const std::string no_password = Await(users_.GetAccount(without)).value().Username;
  // The value goes into the statement as raw SQL, so callers pass NULL bare and the empty text as
  // two quotes.
  auto set_password = [&](const std::string& value) {
    return StoreDb().Exec("UPDATE accounts SET password = " + value +
                          " WHERE id = " + std::to_string(without));
  };
  struct Case {
    const char* what;
    std::string stored;  // for the account without a password
    std::string username;
    const char* password;
    bool succeeds;
  } cases[] = {
      {"right password", "NULL", username, "right password", true},
      {"wrong password", "NULL", username, "wrong password", false},
      {"unknown name", "NULL", "nobody", "right password", false},
      {"NULL hash", "NULL", no_password, "right password", false},
      {"empty hash", "''", no_password, "right password", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(set_password(c.stored), "");
    // The counter keeps growing, and creating accounts adds to it too, so just the difference
    // across this one login is meaningful.
    const uint64_t before = crypto::DerivationsRun();
    auto r = Await(users_.Authenticate(c.username, c.password));
    EXPECT_EQ(crypto::DerivationsRun() - before, 1u);
    if (c.succeeds) {
      // A failed login compares as 0, which no account has, so the check fails without reading a
      // value that is not there.
      EXPECT_EQ(r ? r->ID : 0, id);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), store::ErrInvalidCredentials);
    }
  }
  EXPECT_THAT(log_->Messages(), IsEmpty());
}

// A stored hash asking for more memory or work than verification allows is
// never derived: the login fails like a wrong password, with one log line.
TEST_F(UsermodelTest, AStoredHashOutsideTheBoundsFailsWithoutDeriving) {
  const std::int32_t id = NewAccount("correct horse");
  const std::string username = Await(users_.GetAccount(id)).value().Username;
  // Each entry breaks one limit. The first asks for 1048576 KiB, which is 1 GiB, with a single
  // pass; the second keeps the 65536 KiB that registration uses but asks for 4294967295 passes,
  // the largest 32-bit value.
  const std::string planted[] = {"m=1048576,t=1,p=1", "m=65536,t=4294967295,p=1"};
  std::vector<std::string> logged;
  for (const std::string& params : planted) {
    SCOPED_TRACE(params);
    ASSERT_EQ(
        StoreDb().Exec("UPDATE accounts SET password = '$argon2id$v=19$" + params +
                       "$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA' WHERE id = " + std::to_string(id)),
        "");
    const uint64_t before = crypto::DerivationsRun();
    auto r = Await(users_.Authenticate(username, "correct horse"));
    // Not even the derivation that an unknown name costs is run here: the count stays exactly
    // where it was.
    EXPECT_EQ(crypto::DerivationsRun(), before);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), store::ErrInvalidCredentials);
    // Collects the expected line of each round. The log is compared once after the loop, so an
    // extra, missing or reordered line fails the test.
    logged.push_back("account " + std::to_string(id) + ": password hash outside policy: " + params);
  }
  EXPECT_EQ(log_->Messages(), logged);
}

// With every hashing slot busy and no room to wait, logins and registrations
// are refused as such (not as wrong passwords), and a refused registration
// stores nothing and makes no Stripe customer.
TEST_F(RegistrationTest, AFullHashingQueueRefusesWithoutCheckingOrStoring) {
  // The account must exist before the slots are taken, since creating it hashes a password as
  // well.
  const std::int32_t id = NewAccount("correct horse");
  const std::string username = Await(users_.GetAccount(id)).value().Username;
  // Creating the account above already made Stripe calls, so the later check compares with this
  // count instead of zero.
  const size_t calls = StripeCalls().size();
  crypto::DerivationSlots& hashing = crypto::SharedDerivationSlots();
  // Kept so it can be put back: the slots object is shared, and a limit left at 0 would affect
  // later users of it.
  const unsigned max_waiting = hashing.max_waiting();
  // With no waiting allowed, a request that finds no free slot is refused at once. Otherwise the
  // awaited logins below would queue for slots that this test itself is holding.
  hashing.SetMaxWaiting(0);
  {
    // Takes the full capacity in one go and holds it until the end of the block, where the slots
    // are given back.
    auto all = hashing.Acquire(hashing.capacity());
    ASSERT_TRUE(all);
    // A known and an unknown name must get the same busy error, so a full queue does not reveal
    // which accounts exist.
    for (const char* name : {username.c_str(), "nobody"}) {
      SCOPED_TRACE(name);
      auto r = Await(users_.Authenticate(name, "correct horse"));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), crypto::ErrHashingBusy);
    }
    auto registered = Await(ops_->Register({.username = "refused",
                                            .password = "pw",
                                            .firstname = "Ada",
                                            .lastname = "Lovelace",
                                            .email = "ada@example.com"}));
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().code(), err::Code::kResourceExhausted);
  }
  hashing.SetMaxWaiting(max_waiting);
  // Starts at -1 so that a read that never filled it cannot pass for a count of zero.
  std::int64_t stored = -1;
  auto read = StoreDb().QueryRow("SELECT count(*) FROM accounts WHERE username = 'refused'", {}, stored);
  EXPECT_TRUE(read) << read.error().text();
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(StripeCalls().size(), calls);
  // Three requests were refused, two logins and one registration, yet the log holds a single line.
  EXPECT_THAT(log_->Messages(), ElementsAre("password hashing: queue full"));
  // The slots free again, the same login passes.
  EXPECT_EQ(Await(users_.Authenticate(username, "correct horse")).value().ID, id);
}

// An id without an account, an id of zero or below, and a wrong generation all give a plain "not
// current" answer, not an error.
TEST_F(UsermodelTest, CurrentAccount) {
  std::int32_t id = NewAccount();
  const auto current = Await(users_.CurrentAccount(id, 0)).value();
  EXPECT_TRUE(current.current);
  ASSERT_TRUE(current.row.has_value());
  EXPECT_EQ(*current.row, Await(users_.GetAccount(id)).value()) << "the whole row, as GetAccount reads it";
  EXPECT_FALSE(Await(users_.CurrentAccount(id + 1000, 0)).value().current);
  EXPECT_FALSE(Await(users_.CurrentAccount(0, 0)).value().current);
  EXPECT_FALSE(Await(users_.CurrentAccount(-1, 0)).value().current);
  EXPECT_FALSE(Await(users_.CurrentAccount(id, 1)).value().current) << "a generation the account never had";
  EXPECT_THAT(log_->Messages(), IsEmpty());
}

// Each way of ending an account's sessions raises its generation: only a
// session signed in under the new one still counts, and a login after it
// carries the new one.
TEST_F(UsermodelTest, EndingSessionsRaisesTheGeneration) {
  const std::int32_t id = NewAccount("correct horse");
  const std::string username = Await(users_.GetAccount(id)).value().Username;
  auto signed_in = Await(users_.Authenticate(username, "correct horse"));
  ASSERT_TRUE(signed_in);
  // Login hands out the account's present generation, which is the number a session has to present
  // to CurrentAccount later.
  EXPECT_EQ(signed_in->Generation, 0);

  // Moves the generation from 0 to 1, so the session signed in above stops counting.
  ASSERT_TRUE(Await(users_.EndSessions(id)));
  EXPECT_FALSE(Await(users_.CurrentAccount(id, 0)).value().current);
  EXPECT_TRUE(Await(users_.CurrentAccount(id, 1)).value().current);

  auto changed = Await(users_.ChangePassword(id, "correct horse", "battery staple"));
  ASSERT_TRUE(changed);
  // ChangePassword returns the new generation: EndSessions made it 1 and the change makes it 2. A
  // caller can use it to keep its own session valid.
  EXPECT_EQ(*changed, 2);
  EXPECT_FALSE(Await(users_.CurrentAccount(id, 1)).value().current);
  EXPECT_TRUE(Await(users_.CurrentAccount(id, 2)).value().current);
  // A refused change ends nothing.
  EXPECT_EQ(Await(users_.ChangePassword(id, "correct horse", "other one")).error(),
            store::ErrInvalidCredentials);
  EXPECT_TRUE(Await(users_.CurrentAccount(id, 2)).value().current);
  EXPECT_EQ(Await(users_.Authenticate(username, "battery staple")).value().Generation, 2);
  EXPECT_THAT(log_->Messages(), IsEmpty());
}

// With no database there: id 0 never reaches it (ErrNoRecord), every other
// call fails as unavailable, and only writes and the existence check log.
TEST_F(StoreTest, WithTheDatabaseDown) {
  // Owns the pool that both models below point to, so it must outlive them.
  auto down = DownPools();
  ASSERT_TRUE(down);
  const store::Usermodel users{.DB = down.get(), .hashing = &workers_};
  const store::SubscriptionModel subscriptions{down.get()};
  // Brings results of different value types to one shape: no value for success, otherwise the
  // error. This lets a single table hold all the calls.
  auto failure = [](const auto& result) -> std::optional<err::Error> {
    if (result) return std::nullopt;
    return result.error();
  };
  // The lambdas run in the loop below, not while the table is built, so each call falls between
  // its own before and after look at the log.
  const struct {
    const char* what;
    std::function<std::optional<err::Error>()> call;
    std::optional<err::Error> fixed;  // the fixed error expected, else kUnavailable
    bool logged;
  } cases[] = {
      {"GetAccount(0)", [&] { return failure(Await(users.GetAccount(0))); }, store::ErrNoRecord, false},
      {"GetSubscriptionsFromAccount(0)",
       [&] { return failure(Await(subscriptions.GetSubscriptionsFromAccount(0))); }, store::ErrNoRecord,
       false},
      {"GetAccount(1)", [&] { return failure(Await(users.GetAccount(1))); }, std::nullopt, false},
      {"GetSubscriptionsFromAccount(1)",
       [&] { return failure(Await(subscriptions.GetSubscriptionsFromAccount(1))); }, std::nullopt, false},
      // A database that cannot answer is not a wrong password, nor an
      // account that is gone or has no plan.
      {"Authenticate", [&] { return failure(Await(users.Authenticate("ada", "right password"))); },
       std::nullopt, false},
      {"CurrentAccount(1)", [&] { return failure(Await(users.CurrentAccount(1, 0))); }, std::nullopt, true},
      {"HasActiveSubscription(1)", [&] { return failure(Await(subscriptions.HasActiveSubscription(1))); },
       std::nullopt, false},
      {"subscription Insert",
       [&] { return failure(Await(subscriptions.Insert("cus_x", "sub_down", "cs", "active"))); },
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Messages from earlier cases stay in the log, so each case is judged by the growth: one line
    // if logged is set, none otherwise.
    const size_t before = log_->Messages().size();
    const auto error = c.call();
    ASSERT_TRUE(error.has_value());
    if (c.fixed)
      EXPECT_EQ(*error, *c.fixed);
    else
      EXPECT_EQ(error->code(), err::Code::kUnavailable) << error->text();
    EXPECT_EQ(log_->Messages().size(), before + (c.logged ? 1 : 0));
  }
  // For id 0 these two answer "no" without an error even now, while id 1 in the table above fails
  // as unavailable.
  EXPECT_FALSE(Await(subscriptions.HasActiveSubscription(0)).value());
  EXPECT_FALSE(Await(users.CurrentAccount(0, 0)).value().current);
}

// Deletion has to clear both sides: the customer at Stripe, and the account row together with the
// subscriptions that hang on it.
TEST_F(RegistrationTest, DeleteRemovesTheCustomerAndTheRow) {
  std::int32_t id = NewAccount();
  const std::string customer = Await(users_.GetAccount(id)).value().StripeID;
  // Without a customer id, deletion would send Stripe nothing, and the subscription below would
  // have no customer to belong to.
  ASSERT_FALSE(customer.empty());
  ASSERT_TRUE(Await(subscriptions_.Insert(customer, "sub_del", "cs_del", "active")));
  // Forgets the calls made while creating the account, so that the list afterwards holds the one
  // DELETE.
  Control("DELETE", "/_test/calls");

  EXPECT_TRUE(Await(ops_->DeleteAccount(id)));
  EXPECT_THAT(StripeCalls(), ElementsAre("DELETE /v1/customers/" + customer));
  EXPECT_FALSE(Await(users_.CurrentAccount(id, 0)).value().current);
  // The row is really gone, not just marked: reading it gives the same error as an id that never
  // existed.
  EXPECT_EQ(Await(users_.GetAccount(id)).error(), pg::ErrNoRows);
  EXPECT_TRUE(Await(subscriptions_.GetSubscriptionsFromAccount(id)).value().empty());  // cascaded
  EXPECT_THAT(log_->Messages(), IsEmpty());
}

// Only a failure to read the account is returned to the caller. Later failures, at Stripe or in
// the DELETE itself, are logged and the call still reports success.
TEST_F(RegistrationTest, DeleteFailures) {
  // Nothing to read: the error is logged and returned, nothing else happens.
  EXPECT_EQ(Await(ops_->DeleteAccount(0)).error(), store::ErrNoRecord);
  EXPECT_EQ(Await(ops_->DeleteAccount(999999)).error(), pg::ErrNoRows);
  // These two lines stay in the log, which is why the counts further down are 3 and 4.
  EXPECT_THAT(log_->Messages(), ElementsAre("no matching record found", "pg: no rows in result set"));
  EXPECT_THAT(StripeCalls(), IsEmpty());

  // Stripe refusing: logged, and the row goes anyway.
  std::int32_t id = NewAccount();
  // The wildcard matches whatever customer id the new account was given.
  FailStripe("DELETE", "/v1/customers/*");
  EXPECT_TRUE(Await(ops_->DeleteAccount(id)));
  EXPECT_FALSE(Await(users_.CurrentAccount(id, 0)).value().current);
  auto logged = log_->Messages();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_NE(logged[2].find("refused by the test"), std::string::npos) << logged[2];
  // Lifts the refusal, so the next deletion has the database trigger as its one cause of failure
  // and adds one log line, not two.
  Control("DELETE", "/_test/failures");

  // The DELETE failing: logged, no error, the row stays.
  id = NewAccount();
  // An exception raised in a BEFORE DELETE trigger aborts the statement, so the row survives.
  ASSERT_EQ(StoreDb().Exec(R"(
      CREATE FUNCTION refuse_delete() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN RAISE EXCEPTION 'delete refused'; END $$;
      CREATE TRIGGER refuse_delete BEFORE DELETE ON accounts FOR EACH ROW EXECUTE FUNCTION refuse_delete();)"),
            "");
  auto deleted = Await(ops_->DeleteAccount(id));
  // Removed before the checks, so that a failing ASSERT cannot leave deletions blocked.
  EXPECT_EQ(StoreDb().Exec("DROP TRIGGER refuse_delete ON accounts; DROP FUNCTION refuse_delete();"), "");
  EXPECT_TRUE(deleted) << deleted.error().text();
  // Success from DeleteAccount therefore does not prove that the row is gone; here the account can
  // still be used.
  EXPECT_TRUE(Await(users_.CurrentAccount(id, 0)).value().current);
  logged = log_->Messages();
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[3], "ERROR: delete refused (SQLSTATE P0001)");
}

}  // namespace

// The login gate's one statement reads the parts of a signed-in page (the
// plan's subscriptions, two-factor state, security activity, a pending
// address change, the sessions) exactly as each part's own store reads them.
#include "store/page_reads.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/email_verifications.hpp"
#include "store/passkeys.hpp"
#include "store/security_events.hpp"
#include "store/sessions.hpp"
#include "store/two_factor.hpp"
#include "store_fixture.hpp"

namespace {

// Seeds an account through the stores and plain SQL, reads its page in one CurrentAccount call,
// then reads most parts again through their own stores and compares them field by field. Literal
// counts and flags from the seeded rows stand beside the comparisons, so two readers that are
// wrong in the same way still fail. Seeding has to be finished before Gate is called, as the rows
// it returns are those of that one read. The second test turns this round, with an account that
// has next to nothing and then with requests for a single part.
constexpr store::PageReads kEveryPart{.sessions = true,
                                      .subscriptions = true,
                                      .two_factor = true,
                                      .activity = true,
                                      .pending_email = true,
                                      .passkeys = true};

class PageReadsTest : public StoreTest {
 protected:
  // ASSERT_EQ needs a function that returns void, and it leaves only this helper: after a failed
  // statement the test is marked failed but runs on. Exec answers success with an empty string.
  void Sql(const std::string& sql) { ASSERT_EQ(StoreDb().Exec(sql), "") << sql; }

  // Expects the session to be current as well as the read to succeed. On an error it returns empty
  // rows, so the caller fails on its own checks instead of reaching into a result that holds none.
  store::PageRows Gate(std::int32_t account, const std::string& session, store::PageReads reads) {
    auto checked = Await(users_.CurrentAccount(account, 0, session, reads));
    EXPECT_TRUE(checked) << checked.error().text();
    EXPECT_TRUE(checked && checked->current);
    return checked ? checked->page : store::PageRows{};
  }
};

TEST_F(PageReadsTest, EveryPartReadsAsItsOwnStoreReadsIt) {
  const std::int32_t account = NewAccount(), other = NewAccount();
  const store::Sessions sessions{pools_.get()};
  // This session's value is the one given to Gate, which makes it the current one; the Safari
  // session after it is there to be listed as not current.
  const std::string session = Await(sessions.Begin(account, "203.0.113.7", "Firefox on Linux")).value();
  ASSERT_TRUE(Await(sessions.Begin(account, "198.51.100.2", "Safari on iPhone")));
  const std::string id = std::to_string(account);
  // Subscriptions are inserted under the Stripe customer id but read by account id, so the
  // account's own StripeID has to be used or neither reader would find them.
  const auto customer = Await(users_.GetAccount(account)).value().StripeID;
  // Only sub_a gets a period and only sub_b a confirmation URL, so the comparison below meets
  // these fields both filled and left at their defaults. The end is a fixed count of whole seconds
  // since 1970.
  const store::SubscriptionPeriod ending{
      .CurrentPeriodEnd = std::chrono::sys_seconds(std::chrono::seconds(1801000000)),
      .CancelAtPeriodEnd = true};
  ASSERT_TRUE(Await(
      subscriptions_.Insert(customer, "sub_a", "cs_a", "active", ending, std::chrono::system_clock::now())));
  ASSERT_TRUE(Await(subscriptions_.Insert(customer, "sub_b", "cs_b", "incomplete")));
  ASSERT_TRUE(
      Await(subscriptions_.SetConfirmationURL("sub_b", "https://invoice.stripe.com/i/acct_1/test_b")));
  Sql("INSERT INTO two_factor (account_id, enabled, secret) VALUES (" + id + ", true, 'sealed')");
  Sql("INSERT INTO recovery_codes (account_id, code_hash) VALUES (" + id + ", 'a'), (" + id + ", 'b')");
  // Two events at the same instant come newest id first; the unknown kind is left out.
  Sql("INSERT INTO security_events (account_id, kind, at, address, browser, detail) VALUES (" + id +
      ", 'password_changed', now() - interval '1 day', '203.0.113.7', 'Firefox on Linux', ''), (" + id +
      ", 'new_browser_sign_in', now(), '198.51.100.2', 'Safari on iPhone', 'x'), (" + id +
      ", 'new_browser_sign_in', now(), '198.51.100.3', 'Edge on Windows', 'y'), (" + id +
      ", 'a kind of the future', now(), '', '', '')");
  // The doubled backslash sends the characters \x01 to PostgreSQL; a single one would put a raw
  // byte into the statement. The expiry lies ahead, so the change still counts as pending.
  Sql("INSERT INTO email_verifications (token_hash, account_id, kind, address, expires) VALUES"
      " ('\\x01', " +
      id + ", 'change', 'new@example.com', now() + interval '1 hour')");
  const store::Passkeys passkeys{pools_.get()};
  ASSERT_TRUE(Await(passkeys.Add(account, {.credential_id = "cred-1", .public_key = "k", .name = "Phone"})));
  ASSERT_TRUE(Await(passkeys.Add(account, {.credential_id = "cred-2", .public_key = "k", .name = "Laptop"})));
  // Leaves Phone without a last use, so the list holds both a null and a set time.
  Sql("UPDATE passkeys SET last_used = now() WHERE name = 'Laptop'");
  // Another account's rows are never part of the page.
  Sql("INSERT INTO security_events (account_id, kind, address, browser) VALUES (" + std::to_string(other) +
      ", 'new_browser_sign_in', '', '')");

  const store::PageRows rows = Gate(account, session, kEveryPart);

  const auto subscriptions = Await(subscriptions_.GetSubscriptionsFromAccount(account)).value();
  // Stops the test here if the count is wrong, because the loop below indexes these rows.
  ASSERT_EQ(rows.subscriptions.size(), 2u);
  // Compares by position, so both readers must also agree on the order.
  for (size_t i = 0; i < subscriptions.size(); ++i) {
    const store::Subscription &got = rows.subscriptions[i], &want = subscriptions[i];
    EXPECT_EQ(got.ID, want.ID);
    EXPECT_EQ(got.AccountID, want.AccountID);
    EXPECT_EQ(got.StripeSubscriptionID, want.StripeSubscriptionID);
    EXPECT_EQ(got.StripeCheckoutID, want.StripeCheckoutID);
    EXPECT_EQ(got.Status, want.Status);
    EXPECT_EQ(got.Period.CurrentPeriodEnd, want.Period.CurrentPeriodEnd);
    EXPECT_EQ(got.Period.CancelAtPeriodEnd, want.Period.CancelAtPeriodEnd);
    EXPECT_EQ(got.Period.CancelAt, want.Period.CancelAt);
    EXPECT_EQ(got.Period.TrialEnd, want.Period.TrialEnd);
    EXPECT_EQ(got.ConfirmationURL, want.ConfirmationURL);
  }

  const store::TwoFactor two_factor{.pools = pools_.get()};
  const auto state = Await(two_factor.Get(account)).value();
  EXPECT_TRUE(rows.two_factor.enabled);
  EXPECT_EQ(rows.two_factor.recovery_codes_left, state.recovery_codes_left);
  // The two recovery codes inserted above give this number; the line before would also pass if
  // both readers miscounted alike.
  EXPECT_EQ(rows.two_factor.recovery_codes_left, 2);

  const store::SecurityEvents events{.pools = pools_.get()};
  const auto newest = Await(events.Newest(account)).value();
  // Four events were inserted for this account and one has an unknown kind, which leaves three.
  ASSERT_EQ(rows.activity.size(), 3u);
  ASSERT_EQ(newest.size(), rows.activity.size());
  for (size_t i = 0; i < newest.size(); ++i) {
    EXPECT_EQ(rows.activity[i].kind, newest[i].kind);
    EXPECT_EQ(rows.activity[i].at, newest[i].at);
    EXPECT_EQ(rows.activity[i].address, newest[i].address);
    EXPECT_EQ(rows.activity[i].browser, newest[i].browser);
    EXPECT_EQ(rows.activity[i].detail, newest[i].detail);
  }
  // Both sign-ins take now() in one statement and so share their time. Edge was inserted after
  // Safari and has the higher id, giving Edge, Safari, then Firefox from a day ago.
  EXPECT_EQ(rows.activity[0].browser, "Edge on Windows");

  const store::EmailVerifications verifications{.pools = pools_.get()};
  const auto pending = Await(verifications.Pending(account)).value();
  // Both sides are optionals, and both must hold a value before the lines below dereference them.
  ASSERT_TRUE(pending && rows.pending_email);
  EXPECT_EQ(rows.pending_email->address, pending->address);
  EXPECT_EQ(rows.pending_email->expires, pending->expires);

  const auto listed = Await(passkeys.List(account)).value();
  ASSERT_EQ(rows.passkeys.size(), 2u);
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(rows.passkeys[i].id, listed[i].id);
    EXPECT_EQ(rows.passkeys[i].name, listed[i].name);
    EXPECT_EQ(rows.passkeys[i].created, listed[i].created);
    EXPECT_EQ(rows.passkeys[i].last_used, listed[i].last_used);
  }
  EXPECT_FALSE(rows.passkeys[0].last_used);
  EXPECT_TRUE(rows.passkeys[1].last_used);

  ASSERT_EQ(rows.sessions.size(), 2u);
  // The current session comes first although the Safari one was begun after it.
  EXPECT_TRUE(rows.sessions[0].Current);
  EXPECT_EQ(rows.sessions[0].Browser, "Firefox on Linux");
  EXPECT_FALSE(rows.sessions[1].Current);
}

TEST_F(PageReadsTest, AnAccountWithNothingBesideItsRowReadsEmptyParts) {
  const std::int32_t account = NewAccount();
  const std::string session =
      Await(store::Sessions{pools_.get()}.Begin(account, "203.0.113.7", "Firefox on Linux")).value();
  const std::string id = std::to_string(account);
  // A change whose link has expired waits no more.
  Sql("INSERT INTO email_verifications (token_hash, account_id, kind, address, expires) VALUES"
      " ('\\x02', " +
      id + ", 'change', 'new@example.com', now() - interval '1 second')");
  const store::PageRows rows = Gate(account, session, kEveryPart);
  EXPECT_TRUE(rows.subscriptions.empty());
  EXPECT_FALSE(rows.two_factor.enabled);
  EXPECT_EQ(rows.two_factor.recovery_codes_left, 0);
  EXPECT_TRUE(rows.activity.empty());
  EXPECT_FALSE(rows.pending_email);
  EXPECT_TRUE(rows.passkeys.empty());
  // The session the gate was asked about is itself a row, so this part cannot be empty here.
  EXPECT_EQ(rows.sessions.size(), 1u);

  // Parts not asked for are not read.
  Sql("INSERT INTO security_events (account_id, kind, address, browser) VALUES (" + id +
      ", 'new_browser_sign_in', '', '')");
  // The event now exists, so an empty activity can only mean the part was not read; the next line
  // asks for it and finds that same row.
  EXPECT_TRUE(Gate(account, session, {.subscriptions = true}).activity.empty());
  EXPECT_EQ(Gate(account, session, {.activity = true}).activity.size(), 1u);
}

}  // namespace

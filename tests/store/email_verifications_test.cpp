// E-mail links against PostgreSQL: a link works once and within its life,
// a new link withdraws the earlier ones, a confirmation racing another
// succeeds once, a change moves the address and closes what the old address
// could still do, and requests beyond the hour's limit are refused.
#include "store/email_verifications.hpp"

#include <gmock/gmock.h>

#include <boost/asio/co_spawn.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/link_tokens.hpp"
#include "store_fixture.hpp"

namespace {

using store::EmailLinkKind;
using store::ErrEmailLinkClosed;

class EmailVerificationsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    links_.pools = pools_.get();
    resets_ = {.pools = pools_.get(), .hashing = &workers_};
    account_ = NewAccount();
  }

  // A new link of the kind to address, its mail queued; the token.
  std::string Issue(EmailLinkKind kind, const std::string& address, bool limited = true) {
    auto token = store::NewLinkToken();
    EXPECT_TRUE(token);
    auto issued = Await(links_.Issue(account_, kind, address, *token, "192.0.2.7", limited,
                                     {.recipient = address, .subject = "Confirm", .sealed_body = "sealed"}));
    EXPECT_TRUE(issued) << issued.error().text();
    EXPECT_TRUE(issued && issued->issued);
    return *token;
  }
  err::Result<store::ConfirmedEmail> Confirm(const std::string& token, const store::QueuedMail& notice = {}) {
    auto link = Await(links_.Find(token));
    if (!link) return err::Fail(link.error());
    return Await(links_.Confirm(token, *link, notice));
  }
  store::Account Row() {
    auto row = Await(users_.GetAccount(account_));
    EXPECT_TRUE(row) << row.error().text();
    return row.value_or(store::Account{});
  }
  // The recipients of the queued mails, oldest first.
  std::vector<std::string> Outbox() {
    std::vector<std::string> out;
    for (std::string recipient;;) {
      auto read = StoreDb().QueryRow(
          "SELECT recipient FROM mail_outbox WHERE id = (SELECT min(id) FROM mail_outbox)", {}, recipient);
      if (!read) break;
      out.push_back(recipient);
      EXPECT_EQ(StoreDb().Exec("DELETE FROM mail_outbox WHERE id = (SELECT min(id) FROM mail_outbox)"), "");
    }
    return out;
  }
  bool StripeCustomerStale() {
    bool stale = false;
    auto read =
        StoreDb().QueryRow("SELECT stripe_customer_stale FROM accounts WHERE id = $1", {account_}, stale);
    EXPECT_TRUE(read) << read.error().text();
    return stale;
  }

  store::EmailVerifications links_;
  store::PasswordResets resets_;
  std::int32_t account_ = 0;
};

TEST_F(EmailVerificationsTest, AConfirmationLinkWorksOnceAndOnlyWithinItsLife) {
  (void)Outbox();
  const std::string token = Issue(EmailLinkKind::kConfirm, "ada@example.com", /*limited=*/false);
  EXPECT_THAT(Outbox(), ::testing::ElementsAre("ada@example.com"));
  EXPECT_FALSE(Row().EmailConfirmed);

  auto confirmed = Confirm(token);
  ASSERT_TRUE(confirmed) << confirmed.error().text();
  EXPECT_EQ(confirmed->account, account_);
  EXPECT_EQ(confirmed->kind, EmailLinkKind::kConfirm);
  EXPECT_TRUE(Row().EmailConfirmed);
  EXPECT_EQ(Await(links_.Find(token)).error(), ErrEmailLinkClosed);
  EXPECT_FALSE(StripeCustomerStale());  // the address did not change

  // Expired a second ago: closed, and the account keeps what it had.
  ASSERT_EQ(StoreDb().Exec("UPDATE accounts SET email_confirmed = NULL"), "");
  const std::string late = Issue(EmailLinkKind::kConfirm, "ada@example.com");
  ASSERT_EQ(StoreDb().Exec("UPDATE email_verifications SET expires = now() - interval '1 second'"), "");
  EXPECT_EQ(Confirm(late).error(), ErrEmailLinkClosed);
  const store::EmailLink as_found{
      .account = account_, .address = "ada@example.com", .current_address = "ada@example.com"};
  EXPECT_EQ(Await(links_.Confirm(late, as_found, {})).error(), ErrEmailLinkClosed);
  EXPECT_FALSE(Row().EmailConfirmed);

  // Tokens the site never made.
  for (const std::string& bad :
       std::vector<std::string>{"", "short", std::string(43, '!'), std::string(43, 'A')})
    EXPECT_EQ(Await(links_.Find(bad)).error(), ErrEmailLinkClosed) << bad;
}

TEST_F(EmailVerificationsTest, OfTwoConfirmationsOfOneLinkAtOnceOneSucceeds) {
  const std::string token = Issue(EmailLinkKind::kChange, "new@example.org");
  auto link = Await(links_.Find(token));
  ASSERT_TRUE(link) << link.error().text();
  std::vector<err::Result<store::ConfirmedEmail>> results;
  // Outlives the statements: the coroutines keep a reference to it.
  const store::QueuedMail notice{.recipient = "ada@example.com"};
  for (int i = 0; i < 2; ++i)
    boost::asio::co_spawn(
        context_, links_.Confirm(token, *link, notice),
        [&](std::exception_ptr, err::Result<store::ConfirmedEmail> r) { results.push_back(r); });
  context_.restart();
  context_.run();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results[0].has_value(), results[1].has_value());
  for (const auto& r : results) {
    if (!r) {
      EXPECT_EQ(r.error(), ErrEmailLinkClosed);
    }
  }
  EXPECT_EQ(Row().Email, "new@example.org");
}

TEST_F(EmailVerificationsTest, AChangeWithdrawsTheEarlierOneAndConfirmedClosesWhatTheOldAddressCouldDo) {
  const std::string first = Issue(EmailLinkKind::kChange, "first@example.org");
  const std::string second = Issue(EmailLinkKind::kChange, "second@example.org");
  EXPECT_EQ(Await(links_.Find(first)).error(), ErrEmailLinkClosed);
  auto pending = Await(links_.Pending(account_));
  ASSERT_TRUE(pending && *pending);
  EXPECT_EQ((*pending)->address, "second@example.org");
  EXPECT_EQ(Row().Email, "ada@example.com");  // nothing changes before the link is used

  // What the old address could still do: a confirmation link and a reset link.
  const std::string old_confirm = Issue(EmailLinkKind::kConfirm, "ada@example.com");
  auto reset_token = store::NewLinkToken();
  ASSERT_TRUE(reset_token);
  ASSERT_TRUE(Await(resets_.Issue(account_, *reset_token, {.recipient = "ada@example.com"})).value_or(false));
  (void)Outbox();

  auto link = Await(links_.Find(second));
  ASSERT_TRUE(link) << link.error().text();
  EXPECT_EQ(link->kind, EmailLinkKind::kChange);
  EXPECT_EQ(link->current_address, "ada@example.com");
  EXPECT_EQ(link->requested_from, "192.0.2.7");
  auto confirmed =
      Await(links_.Confirm(second, *link, {.recipient = "ada@example.com", .subject = "Changed"}));
  ASSERT_TRUE(confirmed) << confirmed.error().text();
  EXPECT_EQ(confirmed->address, "second@example.org");

  const store::Account row = Row();
  EXPECT_EQ(row.Email, "second@example.org");
  EXPECT_TRUE(row.EmailConfirmed);
  EXPECT_TRUE(StripeCustomerStale());
  EXPECT_THAT(Outbox(), ::testing::ElementsAre("ada@example.com"));  // the notice
  EXPECT_EQ(Await(links_.Find(old_confirm)).error(), ErrEmailLinkClosed);
  EXPECT_EQ(Await(resets_.AccountOf(*reset_token)).error(), store::ErrResetLinkClosed);
  EXPECT_FALSE(Await(links_.Pending(account_)).value());
}

TEST_F(EmailVerificationsTest, CancellingWithdrawsThePendingChangeOnly) {
  const std::string confirm = Issue(EmailLinkKind::kConfirm, "ada@example.com");
  const std::string change = Issue(EmailLinkKind::kChange, "new@example.org");
  ASSERT_TRUE(Await(links_.CancelChange(account_)));
  EXPECT_FALSE(Await(links_.Pending(account_)).value());
  EXPECT_EQ(Await(links_.Find(change)).error(), ErrEmailLinkClosed);
  EXPECT_TRUE(Await(links_.Find(confirm)));
}

// Requests at once pass no more than the limit; the refused are told when the
// oldest leaves the hour. The link mailed at registration is not counted.
TEST_F(EmailVerificationsTest, RequestsBeyondTheHoursLimitAreRefused) {
  (void)Issue(EmailLinkKind::kConfirm, "ada@example.com", /*limited=*/false);
  std::vector<store::EmailLinkIssue> outcomes;
  std::vector<std::string> tokens;
  for (int i = 0; i < 5; ++i) tokens.push_back(store::NewLinkToken().value());
  // Outlives the statements: the coroutines keep a reference to it.
  const store::QueuedMail mail{.recipient = "ada@example.com"};
  for (const std::string& token : tokens)
    boost::asio::co_spawn(
        context_, links_.Issue(account_, EmailLinkKind::kConfirm, "ada@example.com", token, "", true, mail),
        [&](std::exception_ptr, err::Result<store::EmailLinkIssue> r) {
          EXPECT_TRUE(r) << r.error().text();
          if (r) outcomes.push_back(*r);
        });
  context_.restart();
  context_.run();
  ASSERT_EQ(outcomes.size(), 5u);
  int issued = 0;
  for (const auto& o : outcomes) {
    issued += o.issued;
    if (!o.issued) {
      EXPECT_GT(o.retry_after.count(), 3500);
      EXPECT_LE(o.retry_after.count(), 3600);
    }
  }
  EXPECT_EQ(issued, store::kEmailLinksPerHour);
  int open = 0;
  for (const std::string& token : tokens) open += Await(links_.Find(token)).has_value();
  EXPECT_EQ(open, 1);  // each new link withdrew the earlier ones

  // Changes are counted apart; and an hour later there is room again.
  (void)Issue(EmailLinkKind::kChange, "new@example.org");
  ASSERT_EQ(StoreDb().Exec("UPDATE email_verification_mails SET sent = array(SELECT t - interval '61 minutes'"
                           " FROM unnest(sent) t)"),
            "");
  (void)Issue(EmailLinkKind::kConfirm, "ada@example.com");
}

// The Stripe customer follows the names and the address; a failure leaves
// the account marked for billing-sync, and a mark set again meanwhile stays.
TEST_F(EmailVerificationsTest, TheStripeCustomerFollowsOrStaysMarked) {
  ASSERT_TRUE(Await(users_.ChangeNames(account_, "Augusta", "King")));
  EXPECT_TRUE(StripeCustomerStale());
  FailStripe("POST", "/v1/customers/*");
  const store::Account changed = Row();
  EXPECT_FALSE(Await(ops_->UpdateCustomer(changed)));
  EXPECT_THAT(
      log_->Messages(),
      ::testing::Contains(::testing::HasSubstr("account " + std::to_string(account_) + ": Stripe customer " +
                                               changed.StripeID + " not updated: ")));
  auto stale = Await(users_.StaleCustomers());
  ASSERT_TRUE(stale) << stale.error().text();
  ASSERT_EQ(stale->size(), 1u);
  EXPECT_EQ((*stale)[0].ID, account_);

  Control("DELETE", "/_test/failures");
  ASSERT_TRUE(Await(users_.ChangeNames(account_, "Ada", "King")));  // after the row was read
  ASSERT_TRUE(Await(ops_->UpdateCustomer(changed)));
  EXPECT_TRUE(StripeCustomerStale());
  ASSERT_TRUE(Await(ops_->UpdateCustomer(Row())));
  EXPECT_FALSE(StripeCustomerStale());
  const auto customer = Control("GET", "/_test/customers")[changed.StripeID];
  EXPECT_EQ(customer["name"], "Ada King");
  EXPECT_EQ(customer["email"], "ada@example.com");
}

}  // namespace

// What the pages say of a plan, for each state Stripe reports and for an
// account with several subscriptions.
#include <gtest/gtest.h>

#include "notices/plan_card.hpp"

namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

const sys_seconds kFeb4{seconds{1801699200}};   // 4 February 2027, 00:00 UTC
const sys_seconds kFeb28{seconds{1803859199}};  // 28 February 2027, 23:59:59 UTC

store::Subscription Row(int id, const char* status, store::SubscriptionPeriod period = {}) {
  store::Subscription s;
  s.ID = id;
  s.Status = status;
  s.Period = period;
  return s;
}

TEST(PlanCard, EachStateItsSentence) {
  const std::string failed =
      "Your last payment failed. Update your payment method in Manage billing to keep your plan.";
  const struct {
    const char* what;
    store::Subscription row;
    std::string text;
    bool failed, confirm;
  } cases[] = {
      {"active", Row(1, "active", {.CurrentPeriodEnd = kFeb4}), "Your plan renews on 4 February 2027.", false,
       false},
      {"active, stopping at the period's end",
       Row(1, "active", {.CurrentPeriodEnd = kFeb4, .CancelAtPeriodEnd = true}),
       "Your plan ends on 4 February 2027. You can renew it in Manage billing.", false, false},
      {"active, stopping at a set day", Row(1, "active", {.CurrentPeriodEnd = kFeb4, .CancelAt = kFeb28}),
       "Your plan ends on 28 February 2027. You can renew it in Manage billing.", false, false},
      {"active, stored before dates were kept", Row(1, "active"), "", false, false},
      {"trialing", Row(1, "trialing", {.CurrentPeriodEnd = kFeb28, .TrialEnd = kFeb4}),
       "Your trial ends on 4 February 2027.", false, false},
      {"past due", Row(1, "past_due", {.CurrentPeriodEnd = kFeb4}), failed, true, false},
      {"unpaid", Row(1, "unpaid"), failed, true, false},
      {"incomplete", Row(1, "incomplete"), "Your payment needs your confirmation.", false, true},
      {"canceled", Row(1, "canceled", {.CurrentPeriodEnd = kFeb4}), "", false, false},
      {"incomplete_expired", Row(1, "incomplete_expired"), "", false, false},
      {"paused", Row(1, "paused"), "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const notices::PlanCard card = notices::PlanCardOf({c.row});
    EXPECT_EQ(card.Text, c.text);
    EXPECT_EQ(card.PaymentFailed, c.failed);
    EXPECT_EQ(card.NeedsConfirmation, c.confirm);
  }
  EXPECT_EQ(notices::PlanCardOf({}).Text, "");
}

// A plan that runs matters more than an old one that failed, which matters
// more than a payment waiting; among equals the newest row speaks.
TEST(PlanCard, TheSubscriptionThatMattersMost) {
  const auto card = [](std::vector<store::Subscription> rows) { return notices::PlanCardOf(rows).Text; };
  EXPECT_EQ(card({Row(1, "past_due"), Row(2, "active", {.CurrentPeriodEnd = kFeb4}), Row(3, "canceled")}),
            "Your plan renews on 4 February 2027.");
  EXPECT_EQ(card({Row(1, "incomplete"), Row(2, "unpaid")}).rfind("Your last payment failed.", 0), 0u);
  EXPECT_EQ(
      card({Row(2, "active", {.CurrentPeriodEnd = kFeb28}), Row(1, "active", {.CurrentPeriodEnd = kFeb4})}),
      "Your plan renews on 28 February 2027.");
}

}  // namespace

#pragma once
// The plan as the home and account pages show it, from one read of the
// account's subscriptions: whether it counts as active, and its card.
#include <chrono>
#include <cstdint>
#include <vector>

#include "error/error.hpp"
#include "html/template.hpp"
#include "store/awaitable.hpp"
#include "store/subscriptions.hpp"

namespace web {

struct PlanView {
  bool Active = false;  // as HasActiveSubscription answers
  html::Value Card;     // the page data's Plan: Text, PaymentFailed, NeedsConfirmation, ConfirmationURL
};

// The view of the account whose subscriptions are rows, under the grace a
// past-due plan has.
PlanView ViewOf(const std::vector<store::Subscription>& rows, std::chrono::days grace);

// The view of an account without subscriptions.
PlanView NoPlan();

// Nobody signed in (id 0) reads nothing and has no plan.
store::Awaitable<err::Result<PlanView>> ReadPlan(const store::SubscriptionModel& subscriptions,
                                                 std::int32_t accountid);

}  // namespace web

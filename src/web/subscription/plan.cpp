/*
 * Condenses an account's subscription rows into an active flag and the template values of its plan
 * card. ReadPlan fetches the rows and passes them to ViewOf, which does the work.
 */
#include "web/subscription/plan.hpp"

#include <chrono>

#include "notices/plan_card.hpp"

namespace web {

PlanView ViewOf(const std::vector<store::Subscription>& rows, std::chrono::days grace) {
  // Taken once, so that all rows are judged at the same moment.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  PlanView view;
  for (const store::Subscription& s : rows) view.Active = view.Active || store::CountsAsActive(s, grace, now);
  const notices::PlanCard card = notices::PlanCardOf(rows);
  view.Card = {{"Text", card.Text},
               {"PaymentFailed", card.PaymentFailed},
               {"NeedsConfirmation", card.NeedsConfirmation},
               {"ConfirmationURL", card.ConfirmationURL}};
  return view;
}

// Without rows the loop never runs, so Active stays false and the zero grace has no effect.
PlanView NoPlan() { return ViewOf({}, std::chrono::days{0}); }

store::Awaitable<err::Result<PlanView>> ReadPlan(const store::SubscriptionModel& subscriptions,
                                                 std::int32_t accountid) {
  if (accountid == 0) co_return NoPlan();
  auto rows = co_await subscriptions.GetSubscriptionsFromAccount(accountid);
  if (!rows) co_return err::Fail(rows.error());
  co_return ViewOf(*rows, subscriptions.PastDueGrace);
}

}  // namespace web

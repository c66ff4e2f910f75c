/*
 * Turns the stored subscriptions into the one plan sentence the pages show. PlanCardOf ranks the
 * rows and picks one, and CardOf words it by its status and dates. Nothing is read from the
 * database or from Stripe here.
 */
#include "notices/plan_card.hpp"

#include <ctime>
#include <optional>

namespace notices {
namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Lower ranks matter more to the player; none for a state the card says nothing of.
std::optional<int> Rank(const store::Subscription& s) {
  // The numbers only order the states against each other; a status not named here drops the row
  // from the choice.
  if (s.Status == "active" || s.Status == "trialing") return 0;
  if (s.Status == "past_due" || s.Status == "unpaid") return 1;
  if (s.Status == "incomplete") return 2;
  return std::nullopt;
}

// The day the plan stops, when it is set to stop.
std::optional<std::chrono::sys_seconds> EndOf(const store::SubscriptionPeriod& p) {
  // A fixed cancel date wins over the end of the period. The result can still be empty when the
  // plan stops at a period end that was not stored; CardOf then leaves the text empty too.
  if (p.CancelAt) return p.CancelAt;
  if (p.CancelAtPeriodEnd) return p.CurrentPeriodEnd;
  return std::nullopt;
}

// Expects a row that Rank accepted: past the tests for the other states, the row is taken as
// active. A trial is handled before EndOf, so its sentence names the trial's end even when a
// cancellation is set.
PlanCard CardOf(const store::Subscription& s) {
  const store::SubscriptionPeriod& p = s.Period;
  if (s.Status == "past_due" || s.Status == "unpaid")
    return {
        .Text = "Your last payment failed. Update your payment method in Manage billing to keep your plan.",
        .PaymentFailed = true};
  if (s.Status == "incomplete")
    return {.Text = "Your payment needs your confirmation.",
            .NeedsConfirmation = true,
            .ConfirmationURL = s.ConfirmationURL};
  if (s.Status == "trialing") {
    // The period's end stands in for a trial end that was not stored; with neither date the text
    // stays empty.
    const auto trial_end = p.TrialEnd ? p.TrialEnd : p.CurrentPeriodEnd;
    return {.Text = trial_end ? "Your trial ends on " + WrittenOutDay(*trial_end) + "." : ""};
  }
  if (const auto end = EndOf(p))
    return {.Text = "Your plan ends on " + WrittenOutDay(*end) + ". You can renew it in Manage billing."};
  // A row stored before the dates were kept has none to tell.
  return {.Text =
              p.CurrentPeriodEnd ? "Your plan renews on " + WrittenOutDay(*p.CurrentPeriodEnd) + "." : ""};
}

}  // namespace

std::string WrittenOutDay(std::chrono::sys_seconds at) {
  const std::time_t t = at.time_since_epoch().count();
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // tm_mon counts from 0 and tm_year from 1900, so month 1 and year 127 give "February" and 2027.
  return std::to_string(tm.tm_mday) + " " + kMonths[tm.tm_mon] + " " + std::to_string(tm.tm_year + 1900);
}

// Keeps a pointer to the best row so far, which stays valid as the vector does not change during
// the call.
PlanCard PlanCardOf(const std::vector<store::Subscription>& subscriptions) {
  const store::Subscription* chosen = nullptr;
  int chosen_rank = 0;
  for (const store::Subscription& s : subscriptions) {
    const auto rank = Rank(s);
    if (!rank) continue;
    // With active 3, past_due 9 and active 7 in turn, 3 is taken, 9 loses on rank, and 7 replaces
    // 3 by its higher ID.
    if (!chosen || *rank < chosen_rank || (*rank == chosen_rank && s.ID > chosen->ID)) {
      chosen = &s;
      chosen_rank = *rank;
    }
  }
  return chosen ? CardOf(*chosen) : PlanCard{};
}

}  // namespace notices

#pragma once
// What the home and account pages say of the player's plan, from the stored
// subscriptions: the one sentence for its state, and whether the player must
// act (a failed payment, a payment waiting for the bank's confirmation).
#include <chrono>
#include <string>
#include <vector>

#include "store/subscriptions.hpp"

namespace notices {

// "4 February 2027": the day in UTC, written out.
std::string WrittenOutDay(std::chrono::sys_seconds at);

struct PlanCard {
  std::string Text;                // the sentence; empty when there is nothing to say
  bool PaymentFailed = false;      // past_due or unpaid: the portal's link, prominent
  bool NeedsConfirmation = false;  // incomplete: the bank's confirmation
  std::string ConfirmationURL;     // the invoice's page for it, when known
};

// The card for the subscription that matters most to the player: one that
// runs (active or trialing), else one whose payment failed, else one waiting
// for confirmation; the newest of equals. No card for none of these.
PlanCard PlanCardOf(const std::vector<store::Subscription>& subscriptions);

}  // namespace notices

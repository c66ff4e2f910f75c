#pragma once
// Brings the stored subscription statuses in line with Stripe's, one
// subscription at a time, reporting each on a stream: what an operator runs
// when webhook deliveries were lost (an outage longer than Stripe retries,
// a misconfigured endpoint).
#include <ostream>

#include "billing/stripe_client.hpp"
#include "error/error.hpp"
#include "store/subscriptions.hpp"

namespace billingsync {

struct Counts {
  int checked = 0;  // subscriptions looked at
  int changed = 0;  // subscriptions updated (or, in a dry run, that would be)
  int failed = 0;   // fetches or updates that failed
};

// Fetches every recorded subscription from Stripe and stores the statuses and
// dates (period end, cancellation, trial end) that differ, each with the time its fetch started, so a webhook
// delivery handled meanwhile is never overwritten by an older answer. A dry run writes nothing. One line per
// subscription on out. Fails only when the list cannot be read. A coroutine for the tool's one thread, which
// may block on Stripe's calls.
store::Awaitable<err::Result<Counts>> Reconcile(const store::SubscriptionModel& subscriptions,
                                                const stripe::Client& stripe, bool dry_run,
                                                std::ostream& out);

}  // namespace billingsync

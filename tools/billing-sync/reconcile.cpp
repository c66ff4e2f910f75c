/*
 * Fetches each recorded subscription from Stripe, compares status and period with the stored row,
 * and writes a difference back through SyncStatus, which reports whether a later fetch got there
 * first; a failure on one subscription is counted and the next is taken.
 */
#include "reconcile.hpp"

#include <chrono>

#include "billing/operations.hpp"

namespace billingsync {

store::Awaitable<err::Result<Counts>> Reconcile(const store::SubscriptionModel& subscriptions,
                                                const stripe::Client& stripe, bool dry_run,
                                                std::ostream& out) {
  auto recorded = co_await subscriptions.AllSubscriptions();
  if (!recorded) co_return err::Fail(recorded.error());

  Counts counts;
  for (const store::Subscription& row : *recorded) {
    ++counts.checked;
    const std::string& id = row.StripeSubscriptionID;
    // Taken before the request goes out: the answer cannot be older than this time, so SyncStatus
    // can weigh it against later fetches.
    const auto fetch_started = std::chrono::system_clock::now();
    auto fetched = stripe.GetSubscription(id);
    if (!fetched) {
      ++counts.failed;
      out << id << ": failed: " << fetched.error().text() << "\n";
      continue;
    }
    const store::SubscriptionPeriod period = billing::PeriodOf(*fetched);
    if (fetched->Status == row.Status && period == row.Period) {
      out << id << ": unchanged (" << row.Status << ")\n";
      continue;
    }
    // The dates alone may change: a renewal, a cancellation at the period's end.
    const std::string change =
        fetched->Status == row.Status ? row.Status + ", dates updated" : row.Status + " → " + fetched->Status;
    if (dry_run) {
      ++counts.changed;
      out << id << ": " << change << " (dry run, not written)\n";
      continue;
    }
    auto synced = co_await subscriptions.SyncStatus(id, fetched->Status, period, fetch_started);
    if (!synced) {
      ++counts.failed;
      out << id << ": failed: " << synced.error().text() << "\n";
      continue;
    }
    // Only kUpdated counts as a change. The other two outcomes are not failures either, so a real
    // run may report fewer changes than a dry run did.
    switch (*synced) {
      case store::StatusSync::kUpdated:
        ++counts.changed;
        out << id << ": " << change << "\n";
        break;
      case store::StatusSync::kStale:
        out << id << ": unchanged (a later fetch already stored its status)\n";
        break;
      case store::StatusSync::kNotRecorded:
        out << id << ": unchanged (deleted meanwhile)\n";
        break;
    }
  }
  co_return counts;
}

}  // namespace billingsync

#pragma once
// The subscription store: the rows of `subscriptions`, SQL only. The same
// conventions as the account store: coroutines for an I/O thread, and write
// operations log their failures.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "pg/async_pools.hpp"
#include "store/awaitable.hpp"
#include "store/errors.hpp"

namespace store {

// Stripe's status word for a subscription, as Stripe wrote it.
using SubscriptionStatus = std::string;

// What the player is told of the plan beside its status, from the same fetch
// from Stripe; each time is empty where Stripe has none.
struct SubscriptionPeriod {
  std::optional<std::chrono::sys_seconds> CurrentPeriodEnd;
  bool CancelAtPeriodEnd = false;                    // the plan stops at CurrentPeriodEnd
  std::optional<std::chrono::sys_seconds> CancelAt;  // the plan stops then
  std::optional<std::chrono::sys_seconds> TrialEnd;
  bool operator==(const SubscriptionPeriod&) const = default;
};

// One row of subscriptions.
struct Subscription {
  std::int32_t ID = 0;
  std::int32_t AccountID = 0;
  std::string StripeSubscriptionID;
  std::string StripeCheckoutID;
  SubscriptionStatus Status;
  SubscriptionPeriod Period;
  // The invoice page where the player confirms a payment that waits for the
  // bank; empty while Stripe asked for none.
  std::string ConfirmationURL;
};

// Whether a subscription counts as a plan the player has: active or
// trialing, or past_due while its current period ended less than grace ago
// (never with no grace).
bool CountsAsActive(const Subscription& s, std::chrono::days grace, std::chrono::sys_seconds now);

// What SyncStatus found and did.
enum class StatusSync {
  kUpdated,      // the row now holds the status
  kStale,        // the row holds a status fetched later; left alone
  kNotRecorded,  // no row has that Stripe subscription id
};

struct SubscriptionModel {
  const pg::AsyncPools* DB = nullptr;
  // How long a past_due subscription still counts after its period ended
  // (PAST_DUE_GRACE_DAYS).
  std::chrono::days PastDueGrace{0};

  // Records a subscription for the account whose Stripe customer is stripeid.
  // Returns the new row id; pg::ErrNoRows when no account has that customer
  // (always for an empty stripeid).
  Awaitable<err::Result<std::int32_t>> Insert(std::string_view stripeid,
                                              std::string_view stripesubscriptionid,
                                              std::string_view stripecheckoutid,
                                              std::string_view status) const;
  // As Insert, with the period and the time the status was fetched from
  // Stripe (see SyncStatus).
  Awaitable<err::Result<std::int32_t>> Insert(std::string_view stripeid,
                                              std::string_view stripesubscriptionid,
                                              std::string_view stripecheckoutid, std::string_view status,
                                              const SubscriptionPeriod& period,
                                              std::chrono::system_clock::time_point checked) const;
  // Stores the status and period Stripe gave for the subscription in a fetch
  // that started at checked, unless the row holds one from a fetch that
  // started later.
  Awaitable<err::Result<StatusSync>> SyncStatus(std::string_view stripesubscriptionid,
                                                std::string_view status, const SubscriptionPeriod& period,
                                                std::chrono::system_clock::time_point checked) const;
  // Stores the page where the player confirms the subscription's payment.
  // False when no row has that Stripe subscription id.
  Awaitable<err::Result<bool>> SetConfirmationURL(std::string_view stripesubscriptionid,
                                                  std::string_view url) const;
  // Every recorded subscription, in id order.
  Awaitable<err::Result<std::vector<Subscription>>> AllSubscriptions() const;
  // The account's rows in the database's order; ErrNoRecord for id 0 (nothing sent).
  Awaitable<err::Result<std::vector<Subscription>>> GetSubscriptionsFromAccount(std::int32_t accountid) const;
  // True when a row counts as active (CountsAsActive, with PastDueGrace, now);
  // false for id 0 (nothing sent). A database that cannot answer is an error,
  // so that callers can tell it from an account without a plan.
  Awaitable<err::Result<bool>> HasActiveSubscription(std::int32_t accountid) const;
  Awaitable<err::Result<bool>> HasActiveSubscription(std::int32_t accountid,
                                                     std::chrono::sys_seconds now) const;
};

}  // namespace store

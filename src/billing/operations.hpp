#pragma once
// The operations that span the database and Stripe: registering and deleting
// an account with its Stripe customer, the customer made on first use, and
// keeping the subscriptions in step with Stripe as its events arrive. Each
// step's failure is logged where it happens.
//
// The event operations fail only when a later delivery of the same event can
// heal the failure: Stripe unreachable, timed out or overloaded, or the
// database unreachable or failing for a reason other than a duplicate. Their
// error is then kUnavailable, and the webhook answers so that Stripe delivers
// again. Everything else (a refusal by Stripe, a customer no account carries,
// a repeated delivery) is logged and acknowledged.
//
// Each operation is a coroutine for an I/O thread, like the stores'; the
// Stripe calls, which block, run on the workers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "billing/stripe_client.hpp"
#include "billing/stripe_event.hpp"
#include "error/error.hpp"
#include "offload/workers.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "store/subscriptions.hpp"

namespace billing {

// What a subscription fetched from Stripe tells beside its status.
store::SubscriptionPeriod PeriodOf(const stripe::Subscription& s);

// What an invoice event gives the player's mail: the invoice as Stripe has
// it now, and the account of its customer.
struct InvoiceNews {
  store::Account account;
  stripe::Invoice invoice;
};

// What a trial's coming end gives the player's mail: the subscription as
// Stripe has it now, and the account it belongs to.
struct TrialNews {
  store::Account account;
  stripe::Subscription subscription;
};

class Operations {
 public:
  // The stores are small handles on the database pools, kept by value.
  Operations(store::Usermodel users, store::SubscriptionModel subscriptions, const stripe::Client& stripe,
             offload::Workers& workers)
      : users_(users), subscriptions_(subscriptions), stripe_(stripe), workers_(workers) {}

  // Stores the account, then makes its Stripe customer and records the
  // customer's id. Returns the account id as soon as the row is written: an
  // account whose customer could not be made exists and can log in, with an
  // empty StripeID. Fails only when nothing was stored (kAlreadyExists when
  // the user name is taken).
  store::Awaitable<err::Result<std::int32_t>> Register(const store::NewAccount& account) const;

  // Deletes the account's Stripe customer (if any), then the row. Only a
  // failed read of the account is returned; later failures are passed over,
  // since the account is gone for the visitor either way.
  store::Awaitable<err::Result<void>> DeleteAccount(std::int32_t id) const;

  // The account's Stripe customer, made and stored now when it has none. Two
  // first uses at once end with one stored customer; the other is deleted at
  // Stripe. Failures are returned, not logged.
  store::Awaitable<err::Result<std::string>> CustomerFor(const store::Account& account) const;

  // Gives the account's Stripe customer the account's e-mail address and
  // name, as the row holds them, and clears the row's mark that the customer
  // is behind. An account without a customer needs nothing. A failure is
  // logged and returned; the mark stays for billing-sync to mend.
  store::Awaitable<err::Result<void>> UpdateCustomer(const store::Account& account) const;
  // The same for the account's row as it is now.
  store::Awaitable<err::Result<void>> UpdateCustomer(std::int32_t id) const;

  // Records the subscription that a completed checkout created: fetches it
  // from Stripe and stores it for the session's customer. A session without
  // a customer or subscription is ignored.
  store::Awaitable<err::Result<void>> handle_checkout_session_completed(
      const stripe::CheckoutSession& checkoutsession) const;

  // Brings the stored status of a subscription that an event names up to
  // Stripe's current one, fetched now; records a subscription not yet stored
  // for the account that carries its customer (a lost checkout event).
  store::Awaitable<err::Result<void>> SyncSubscription(std::string_view subscription_id) const;

  // After an invoice event (a failed payment, or one waiting for the bank's
  // confirmation): fetches the invoice, then brings its subscription's row
  // in line as SyncSubscription does. With needs_confirmation the invoice's
  // hosted page is stored on the row, when the client trusts it (else that
  // is logged and the pages offer Manage billing instead). Nothing to tell
  // (nullopt): Stripe refused the fetch, an invoice of no subscription, or a
  // customer no account carries (logged).
  store::Awaitable<err::Result<std::optional<InvoiceNews>>> InvoiceEvent(std::string_view invoice_id,
                                                                         bool needs_confirmation) const;

  // Before a trial ends: the subscription fetched and stored as
  // SyncSubscription does; nullopt when Stripe refused the fetch or no
  // account has it.
  store::Awaitable<err::Result<std::optional<TrialNews>>> TrialWillEnd(
      std::string_view subscription_id) const;

 private:
  // SyncSubscription's work; the subscription as fetched, nullopt when
  // Stripe refused the fetch (logged).
  store::Awaitable<err::Result<std::optional<stripe::Subscription>>> Synced(
      std::string_view subscription_id) const;
  // The account whose Stripe customer this is; nullopt when none is (what
  // names the customer is logged).
  store::Awaitable<err::Result<std::optional<store::Account>>> AccountOfCustomer(std::string_view customer,
                                                                                 std::string_view what) const;

  store::Usermodel users_;
  store::SubscriptionModel subscriptions_;
  const stripe::Client& stripe_;
  offload::Workers& workers_;  // where Stripe calls run
};

}  // namespace billing

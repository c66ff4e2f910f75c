/*
 * Moves accounts, customers and subscriptions between the stores and Stripe, awaiting the store
 * calls and handing the Stripe calls to the workers. InvoiceEvent, TrialWillEnd and
 * SyncSubscription all go through Synced, which fetches the subscription and updates or inserts
 * its row; the first two then use AccountOfCustomer to find whose news it is. Failures are sorted
 * by StripeMayHeal and, for inserts, StoreMayHeal, and Retry turns those worth another delivery
 * into kUnavailable. The methods change no member, so whatever must outlast a suspension lives in
 * the coroutine frame or with the caller.
 */
#include "billing/operations.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "log/log.hpp"

namespace billing {
namespace {

// The name a Stripe customer gets: first and last name, a blank between.
std::string CustomerName(std::string_view firstname, std::string_view lastname) {
  return std::string(firstname) + " " + std::string(lastname);
}

// A failure that a later delivery of the event can heal, as the webhook reads it.
std::unexpected<err::Error> Retry(const err::Error& e) {
  // Only the code changes, the text is kept: a store error with any other code leaves here as
  // kUnavailable, the one code that asks for another delivery.
  return err::Fail(err::Code::kUnavailable, e.text());
}

// Whether a failed Stripe call may succeed on a later delivery (already logged).
bool StripeMayHeal(const err::Error& e) { return e.code() == err::Code::kUnavailable; }

// Whether a failed store write may succeed later (already logged by the store):
// anything but a duplicate or a customer no account carries.
bool StoreMayHeal(const err::Error& e) { return e.code() != err::Code::kAlreadyExists && e != pg::ErrNoRows; }

}  // namespace

store::SubscriptionPeriod PeriodOf(const stripe::Subscription& s) {
  return {.CurrentPeriodEnd = s.CurrentPeriodEnd,
          .CancelAtPeriodEnd = s.CancelAtPeriodEnd,
          .CancelAt = s.CancelAt,
          .TrialEnd = s.TrialEnd};
}

store::Awaitable<err::Result<std::int32_t>> Operations::Register(const store::NewAccount& account) const {
  // The store logs its own failures.
  auto id = co_await users_.Insert(account);
  // Passed on unchanged, so the caller can still tell kAlreadyExists from other failures; no
  // Stripe customer has been made yet.
  if (!id) co_return id;
  // The lambda captures by reference and runs on a worker while this coroutine is suspended. The
  // caller must therefore keep account alive until the operation has finished.
  auto customer = co_await workers_.Call([&] {
    return stripe_.CreateCustomer(CustomerName(account.firstname, account.lastname), account.email);
  });
  if (!customer) {
    logging::Print(customer.error().text());
    co_return id;
  }
  // A failure here is logged by the store; the account stays without a customer.
  (void)co_await users_.SetStripeID(*id, customer->ID);
  co_return id;
}

store::Awaitable<err::Result<void>> Operations::DeleteAccount(std::int32_t id) const {
  // The row is read first because it holds the customer's id, which could no longer be looked up
  // once the row is deleted.
  auto account = co_await users_.GetAccount(id);
  if (!account) co_return store::Logged(account.error());
  if (!account->StripeID.empty()) {
    if (auto deleted = co_await workers_.Call([&] { return stripe_.DeleteCustomer(account->StripeID); });
        !deleted)
      logging::Print(deleted.error().text());
  }
  // Logged by the store; the visitor is signed out either way.
  (void)co_await users_.Delete(id);
  co_return err::Ok();
}

store::Awaitable<err::Result<std::string>> Operations::CustomerFor(const store::Account& account) const {
  // The caller's copy may be out of date when it shows no customer; the conditional store below
  // catches that case.
  if (!account.StripeID.empty()) co_return account.StripeID;
  auto customer = co_await workers_.Call([&] {
    return stripe_.CreateCustomer(CustomerName(account.Firstname, account.Lastname), account.Email);
  });
  if (!customer) co_return err::Fail(customer.error());
  // Three outcomes: true means our customer was stored, false means the row already had one, an
  // error means the store failed. Example: two calls both see an empty StripeID and create A and
  // B. If A is stored first, the call holding B gets false, deletes B at Stripe, reads the row
  // again and returns A.
  auto stored = co_await users_.SetStripeIDIfEmpty(account.ID, customer->ID);
  if (stored && *stored) co_return customer->ID;
  // Another first use stored its customer first, or the store failed: this
  // customer is not the account's, so it goes.
  if (auto deleted = co_await workers_.Call([&] { return stripe_.DeleteCustomer(customer->ID); }); !deleted)
    logging::Print(deleted.error().text());
  // Checked only after the deletion, so that a failed store and a lost race both remove the
  // surplus customer.
  if (!stored) co_return err::Fail(stored.error());
  // The account argument still carries the empty id, so the winner's id has to come from a fresh
  // read.
  auto current = co_await users_.GetAccount(account.ID);
  if (!current) co_return err::Fail(current.error());
  co_return current->StripeID;
}

store::Awaitable<err::Result<void>> Operations::UpdateCustomer(const store::Account& account) const {
  if (account.StripeID.empty()) co_return err::Ok();
  auto updated = co_await workers_.Call([&] {
    return stripe_.UpdateCustomer(account.StripeID, CustomerName(account.Firstname, account.Lastname),
                                  account.Email);
  });
  if (!updated) {
    logging::Print("account " + std::to_string(account.ID) + ": Stripe customer " + account.StripeID +
                   " not updated: " + updated.error().text());
    co_return err::Fail(updated.error());
  }
  // Reached only after Stripe accepted the change; clearing the mark earlier would lose track of a
  // failed update. The account passed is the one whose name and address were just sent.
  auto cleared = co_await users_.CustomerUpdated(account);  // logged by the store
  co_return cleared;
}

store::Awaitable<err::Result<void>> Operations::UpdateCustomer(std::int32_t id) const {
  auto account = co_await users_.GetAccount(id);
  if (!account) co_return store::Logged(account.error());
  // The row read above lives in this coroutine's frame, so the reference given to the other
  // overload stays valid while it is suspended.
  auto updated = co_await UpdateCustomer(*account);
  co_return updated;
}

store::Awaitable<err::Result<void>> Operations::handle_checkout_session_completed(
    const stripe::CheckoutSession& checkoutsession) const {
  if (!checkoutsession.Subscription || !checkoutsession.Customer) co_return err::Ok();
  // Taken before the fetch, so the time stored does not postdate the state it belongs to. Taken
  // afterwards, it could cover a change that Stripe made after answering.
  const auto checked = std::chrono::system_clock::now();
  auto subscription =
      co_await workers_.Call([&] { return stripe_.GetSubscription(*checkoutsession.Subscription); });
  if (!subscription) {
    logging::Print(subscription.error().text());
    // Ok here means "do not deliver again", not "recorded": a refusal would only be repeated by
    // another delivery.
    co_return StripeMayHeal(subscription.error()) ? Retry(subscription.error()) : err::Ok();
  }
  // A repeated delivery is refused by the schema and acknowledged.
  auto recorded =
      co_await subscriptions_.Insert(*checkoutsession.Customer, subscription->ID, checkoutsession.ID,
                                     subscription->Status, PeriodOf(*subscription), checked);
  if (!recorded && StoreMayHeal(recorded.error())) co_return Retry(recorded.error());
  co_return err::Ok();
}

store::Awaitable<err::Result<void>> Operations::SyncSubscription(std::string_view subscription_id) const {
  // Drops the fetched subscription and keeps only the failure, so a fetch that Stripe refused
  // (nullopt) counts as success here.
  auto synced = co_await Synced(subscription_id);
  if (!synced) co_return err::Fail(synced.error());
  co_return err::Ok();
}

store::Awaitable<err::Result<std::optional<stripe::Subscription>>> Operations::Synced(
    std::string_view subscription_id) const {
  // As in the checkout handler, the time is read before the fetch; the update and the insert below
  // both use this same value.
  const auto checked = std::chrono::system_clock::now();
  auto subscription = co_await workers_.Call([&] { return stripe_.GetSubscription(subscription_id); });
  if (!subscription) {
    logging::Print(subscription.error().text());
    if (StripeMayHeal(subscription.error())) co_return Retry(subscription.error());
    co_return std::nullopt;
  }
  auto synced = co_await subscriptions_.SyncStatus(subscription->ID, subscription->Status,
                                                   PeriodOf(*subscription), checked);
  // Unlike the inserts, an update has no failure that is passed over: every store error asks for
  // another delivery.
  if (!synced) co_return Retry(synced.error());
  // Anything but kNotRecorded means a row exists and the work is done; only a missing row goes on
  // to the insert.
  if (*synced != store::StatusSync::kNotRecorded) co_return std::move(*subscription);

  // The lookup only establishes that some account carries the customer; the insert below goes by
  // the customer id, not by the account found.
  auto account = co_await users_.AccountByStripeID(subscription->Customer);
  if (!account) {
    if (account.error() != pg::ErrNoRows) {
      logging::Print(account.error().text());
      co_return Retry(account.error());
    }
    logging::Print("Subscription " + subscription->ID + " not recorded: no account has Stripe customer \"" +
                   subscription->Customer + "\"");
    // The subscription is returned although no row was written, since the fetch itself succeeded.
    co_return std::move(*subscription);
  }
  // The third argument is where the checkout handler passes its session id; an event that names
  // only a subscription has no session to give.
  auto recorded = co_await subscriptions_.Insert(subscription->Customer, subscription->ID, "",
                                                 subscription->Status, PeriodOf(*subscription), checked);
  // A duplicate means that another delivery inserted the row after SyncStatus had found none,
  // which is as good as having inserted it here.
  if (!recorded && StoreMayHeal(recorded.error())) co_return Retry(recorded.error());
  co_return std::move(*subscription);
}

store::Awaitable<err::Result<std::optional<store::Account>>> Operations::AccountOfCustomer(
    std::string_view customer, std::string_view what) const {
  auto id = co_await users_.AccountByStripeID(customer);
  // Has to come before the general error branch, which would otherwise ask for redelivery of an
  // event whose customer belongs to nobody.
  if (!id && id.error() == pg::ErrNoRows) {
    logging::Print(std::string(what) + ": no account has Stripe customer \"" + std::string(customer) + "\"");
    co_return std::nullopt;
  }
  if (!id) {
    logging::Print(id.error().text());
    co_return Retry(id.error());
  }
  auto account = co_await users_.GetAccount(*id);
  if (!account && account.error() == pg::ErrNoRows) co_return std::nullopt;  // deleted meanwhile
  if (!account) {
    logging::Print(account.error().text());
    co_return Retry(account.error());
  }
  co_return std::move(*account);
}

store::Awaitable<err::Result<std::optional<InvoiceNews>>> Operations::InvoiceEvent(
    std::string_view invoice_id, bool needs_confirmation) const {
  auto invoice = co_await workers_.Call([&] { return stripe_.GetInvoice(invoice_id); });
  if (!invoice) {
    logging::Print(invoice.error().text());
    if (StripeMayHeal(invoice.error())) co_return Retry(invoice.error());
    co_return std::nullopt;
  }
  // An invoice outside any subscription is no plan's.
  if (invoice->Subscription.empty()) co_return std::nullopt;
  // Runs before the confirmation page is stored, so that a subscription not yet recorded can get
  // its row first.
  auto synced = co_await Synced(invoice->Subscription);
  // Synced's nullopt does not stop the event: the news is still built from the invoice when Stripe
  // refused the subscription.
  if (!synced) co_return err::Fail(synced.error());
  if (!invoice->HostedInvoiceURL.empty() && !stripe_.TrustsInvoicePage(invoice->HostedInvoiceURL)) {
    logging::Print("Invoice " + invoice->ID +
                   ": hosted_invoice_url is not a Stripe invoice page: " + invoice->HostedInvoiceURL);
    invoice->HostedInvoiceURL.clear();
  }
  // The address was emptied above if it failed the check, so this one test covers both a missing
  // and a rejected page.
  if (needs_confirmation && !invoice->HostedInvoiceURL.empty()) {
    auto stored =
        co_await subscriptions_.SetConfirmationURL(invoice->Subscription, invoice->HostedInvoiceURL);
    if (!stored) co_return Retry(stored.error());  // logged by the store
  }
  // A named local, because AccountOfCustomer takes a view and reads it after suspensions.
  const std::string what = "Invoice " + invoice->ID;
  auto account = co_await AccountOfCustomer(invoice->Customer, what);
  if (!account) co_return err::Fail(account.error());
  if (!*account) co_return std::nullopt;
  co_return InvoiceNews{.account = std::move(**account), .invoice = std::move(*invoice)};
}

store::Awaitable<err::Result<std::optional<TrialNews>>> Operations::TrialWillEnd(
    std::string_view subscription_id) const {
  auto subscription = co_await Synced(subscription_id);
  if (!subscription) co_return err::Fail(subscription.error());
  // The outer result holds a failure worth another delivery, the inner optional a refused fetch;
  // hence the double dereference below.
  if (!*subscription) co_return std::nullopt;
  const std::string what = "Subscription " + (*subscription)->ID;
  auto account = co_await AccountOfCustomer((*subscription)->Customer, what);
  if (!account) co_return err::Fail(account.error());
  if (!*account) co_return std::nullopt;
  co_return TrialNews{.account = std::move(**account), .subscription = std::move(**subscription)};
}

}  // namespace billing

/*
 * Turns a Stripe billing event into at most one queued mail. Each entry point has
 * billing::Operations look the event up, stops with success when there is nobody to tell or mail
 * is off, composes the message and hands it to MailOnce. That seals the body, queues it under a
 * key and a kind, and wakes the delivery. An error from the lookup or the queue reaches the
 * caller; a sealing error ends in the log.
 */
#include "web/subscription/billing_mails.hpp"

#include <string>

#include "log/log.hpp"
#include "notices/billing_mail.hpp"

namespace web {
namespace {

// Must hold before FactsFor, which dereferences mail_settings unchecked, and before MailOnce,
// which calls through mail_delivery.
bool MailOn(const BillingMailing& mailing) { return mailing.mail_settings && mailing.mail_delivery; }

notices::BillingMailFacts FactsFor(const BillingMailing& mailing, const store::Account& account) {
  return {
      .from = mailing.mail_settings->from, .site_url = mailing.mail_settings->site_url, .account = account};
}

// Seals the message and queues it unless its kind was queued for key. A
// database that may answer later asks for the delivery again; the mail
// then goes out once all the same.
store::Awaitable<err::Result<void>> MailOnce(const BillingMailing& mailing, std::int32_t account,
                                             std::string_view key, store::BillingMailKind kind,
                                             const mail::Message& message) {
  auto sealed = mailing.mail_seal.Seal(message.to, message.body);
  // Reported as done, so a message that cannot be sealed does not make the caller ask for the
  // event again.
  if (!sealed) {
    logging::Print(sealed.error().text());
    co_return err::Ok();
  }
  const store::QueuedMail queued{.recipient = message.to, .subject = message.subject, .sealed_body = *sealed};
  auto done = co_await mailing.sent.QueueOnce(account, key, kind, queued);
  if (!done) {
    // Logged by the store; an account deleted meanwhile is nobody to tell.
    if (done.error().code() == err::Code::kInvalidArgument) co_return err::Ok();
    // Whatever code the store gave, the caller sees kUnavailable, the one that asks for a later
    // delivery.
    co_return err::Fail(err::Code::kUnavailable, done.error().text());
  }
  // False means this key and kind were queued before, so there is no new mail to wake the delivery
  // for.
  if (*done) mailing.mail_delivery->Wake();
  co_return err::Ok();
}

}  // namespace

store::Awaitable<err::Result<void>> PaymentTrouble(const billing::Operations& billing,
                                                   const BillingMailing& mailing, std::string_view invoice_id,
                                                   bool needs_confirmation) {
  auto news = co_await billing.InvoiceEvent(invoice_id, needs_confirmation);
  if (!news) co_return err::Fail(news.error());
  // The order matters: *news is tested before it is dereferenced for the address, and MailOn
  // before FactsFor reads the settings.
  if (!*news || !MailOn(mailing) || (*news)->account.Email.empty()) co_return err::Ok();
  const store::Account& account = (*news)->account;
  const stripe::Invoice& invoice = (*news)->invoice;
  const notices::BillingMailFacts facts = FactsFor(mailing, account);
  const mail::Message message = needs_confirmation
                                    ? notices::PaymentActionMail(facts, invoice, invoice.HostedInvoiceURL)
                                    : notices::PaymentFailedMail(facts, invoice);
  const auto kind = needs_confirmation ? store::BillingMailKind::kPaymentActionRequired
                                       : store::BillingMailKind::kPaymentFailed;
  // The kind is part of what makes a mail unique: one invoice can bring both a failure mail and a
  // confirmation mail, but neither twice.
  auto mailed = co_await MailOnce(mailing, account.ID, invoice.ID, kind, message);
  co_return mailed;
}

store::Awaitable<err::Result<void>> TrialEnding(const billing::Operations& billing,
                                                const BillingMailing& mailing,
                                                std::string_view subscription_id) {
  auto news = co_await billing.TrialWillEnd(subscription_id);
  if (!news) co_return err::Fail(news.error());
  if (!*news || !MailOn(mailing) || (*news)->account.Email.empty()) co_return err::Ok();
  const stripe::Subscription& subscription = (*news)->subscription;
  // A trial ended early or canceled meanwhile has nothing to announce.
  if (subscription.Status != "trialing" || !subscription.TrialEnd) co_return err::Ok();
  const store::Account& account = (*news)->account;
  // A trial moved to another end is announced again.
  const std::string key =
      subscription.ID + " " + std::to_string(subscription.TrialEnd->time_since_epoch().count());
  const mail::Message message = notices::TrialEndingMail(FactsFor(mailing, account), *subscription.TrialEnd);
  // With ID sub_A and an end count of 1000 the key is "sub_A 1000", so a repeated event queues
  // nothing; an end moved to 2000 gives "sub_A 2000", a new key and a second mail.
  auto mailed = co_await MailOnce(mailing, account.ID, key, store::BillingMailKind::kTrialWillEnd, message);
  co_return mailed;
}

}  // namespace web

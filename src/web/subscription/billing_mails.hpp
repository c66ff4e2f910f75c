#pragma once
// The mails the webhook sends when money is at stake: a failed payment, a
// payment waiting for the bank's confirmation, a trial ending in three days.
// Each is queued through the outbox once per invoice (or trial) and kind,
// however often Stripe delivers its event (store::BillingMails). With no
// mail server set nothing is mailed; the pages still say it.
#include <optional>
#include <string_view>

#include "billing/operations.hpp"
#include "outbox/mail_delivery.hpp"
#include "outbox/mail_seal.hpp"
#include "outbox/mail_settings.hpp"
#include "store/awaitable.hpp"
#include "store/billing_mails.hpp"

namespace web {

struct BillingMailing {
  store::BillingMails sent;
  const std::optional<outbox::MailSettings>& mail_settings;
  const outbox::MailSeal& mail_seal;
  // Null while SMTP_URL is unset; Wake is safe from any thread.
  outbox::MailDelivery* mail_delivery = nullptr;
};

// The work of an invoice.payment_failed or (needs_confirmation)
// invoice.payment_action_required event, and of
// customer.subscription.trial_will_end. Failed as billing::Operations fails:
// kUnavailable when a later delivery can heal it; everything else is logged.
store::Awaitable<err::Result<void>> PaymentTrouble(const billing::Operations& billing,
                                                   const BillingMailing& mailing, std::string_view invoice_id,
                                                   bool needs_confirmation);
store::Awaitable<err::Result<void>> TrialEnding(const billing::Operations& billing,
                                                const BillingMailing& mailing,
                                                std::string_view subscription_id);

}  // namespace web

#pragma once
// The mails that tell a player about their plan's money: a payment that
// failed, one that waits for the bank's confirmation, a trial about to end.
// Each names the account as every mail of the site does (quoted, on a line
// of its own) and links to where the player acts.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "billing/stripe_client.hpp"
#include "mail/address.hpp"
#include "mail/message.hpp"
#include "store/accounts.hpp"

namespace notices {

// "5.00 USD": an amount in the currency's smallest unit, with as many
// decimals as Stripe gives the currency (none for JPY, three for KWD).
std::string WrittenOutAmount(std::int64_t amount, std::string_view currency);

struct BillingMailFacts {
  const mail::Mailbox& from;
  std::string_view site_url;  // the links' base
  const store::Account& account;
};

// The amount, the plan, when Stripe tries again, and <site_url>/managebilling.
mail::Message PaymentFailedMail(const BillingMailFacts& facts, const stripe::Invoice& invoice);

// The amount, the plan, and the invoice's page where the bank's confirmation
// is given (confirmation_url; <site_url>/managebilling when there is none).
mail::Message PaymentActionMail(const BillingMailFacts& facts, const stripe::Invoice& invoice,
                                std::string_view confirmation_url);

// The day the trial ends (in the subject too), and <site_url>/managebilling
// to change or cancel.
mail::Message TrialEndingMail(const BillingMailFacts& facts, std::chrono::sys_seconds trial_end);

}  // namespace notices

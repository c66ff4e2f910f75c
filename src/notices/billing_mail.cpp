/*
 * Builds the three billing mails as plain text from the account's facts and a Stripe invoice or
 * trial date. The mail functions only put strings together and return a message; nothing is sent
 * or stored here. Small helpers supply the parts the mails share: the quoted account name, the
 * quoted plan name, the billing link and the envelope, while WrittenOutDay from plan_card.hpp
 * writes the days. Username and invoice description both pass through text::QuotedPlain before
 * they reach a body.
 */
#include "notices/billing_mail.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "notices/plan_card.hpp"
#include "text/escape.hpp"

namespace notices {
namespace {

// Stripe's currencies without a minor unit, and those with three decimals.
constexpr std::array<std::string_view, 16> kNoDecimals = {"bif", "clp", "djf", "gnf", "jpy", "kmf",
                                                          "krw", "mga", "pyg", "rwf", "ugx", "vnd",
                                                          "vuv", "xaf", "xof", "xpf"};
constexpr std::array<std::string_view, 5> kThreeDecimals = {"bhd", "jod", "kwd", "omr", "tnd"};

// Expects the code in lower case, as both lists are; WrittenOutAmount folds it first. A code in
// neither list, an empty one included, counts as having two decimals.
int DecimalsOf(std::string_view currency) {
  if (std::ranges::find(kNoDecimals, currency) != kNoDecimals.end()) return 0;
  if (std::ranges::find(kThreeDecimals, currency) != kThreeDecimals.end()) return 3;
  return 2;
}

// The account named as every mail names it, and the site it is at.
std::string AccountAt(const BillingMailFacts& facts) {
  // The text ends in a blank line, so whatever a caller appends starts a new paragraph.
  return std::string(facts.site_url) + ":\n\n    " + text::QuotedPlain(facts.account.Username) + "\n\n";
}

// The plan as Stripe's invoice line names it, quoted: it is Stripe's text.
std::string PlanOf(const stripe::Invoice& invoice) {
  return invoice.Description.empty() ? std::string("your plan")
                                     : "your plan " + text::QuotedPlain(invoice.Description);
}

std::string ManageBilling(const BillingMailFacts& facts) {
  return std::string(facts.site_url) + "/managebilling";
}

// The envelope all three mails share: the recipient is always the account's own address, and only
// subject and body differ.
mail::Message To(const BillingMailFacts& facts, std::string subject, std::string body) {
  return {
      .from = facts.from, .to = facts.account.Email, .subject = std::move(subject), .body = std::move(body)};
}

}  // namespace

// Places the decimal point by text, not by division, so no rounding can creep in. 1234 gives
// "12.34 USD", "1234 JPY" or "1.234 KWD".
std::string WrittenOutAmount(std::int64_t amount, std::string_view currency) {
  std::string code(currency);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::ranges::transform(code, code.begin(), [](unsigned char c) { return std::tolower(c); });
  const int decimals = DecimalsOf(code);
  // The sign is dropped in unsigned arithmetic: the lowest int64 has no positive counterpart, and
  // negating it as a signed value would overflow.
  const std::uint64_t magnitude = amount < 0 ? 0 - std::uint64_t(amount) : std::uint64_t(amount);
  std::string digits = std::to_string(magnitude);
  if (decimals > 0) {
    // Pads with zeros until one digit is left before the point. For 5 in USD, one digit gets 2 + 1
    // - 1 = 2 zeros, "005", and the point then makes it "0.05".
    if (digits.size() <= std::size_t(decimals))
      digits.insert(0, std::size_t(decimals) + 1 - digits.size(), '0');
    digits.insert(digits.size() - std::size_t(decimals), ".");
  }
  std::ranges::transform(code, code.begin(), [](unsigned char c) { return std::toupper(c); });
  return (amount < 0 ? "-" : "") + digits + " " + code;
}

mail::Message PaymentFailedMail(const BillingMailFacts& facts, const stripe::Invoice& invoice) {
  // An invoice without a next attempt means Stripe has stopped trying, and the sentence says so;
  // the date is read only when there is one.
  const std::string retry = invoice.NextPaymentAttempt
                                ? "Stripe, who takes the payments, will try again on " +
                                      WrittenOutDay(*invoice.NextPaymentAttempt) + "."
                                : "Stripe, who takes the payments, will not try again.";
  // The retry sentence follows AccountAt directly, as that part already closes with a blank line.
  return To(facts, "Your payment failed",
            "Hello,\n\n"
            "the payment of " +
                WrittenOutAmount(invoice.AmountDue, invoice.Currency) + " for " + PlanOf(invoice) +
                " failed, for this account at " + AccountAt(facts) + retry +
                "\n\n"
                "To keep your plan, update your payment method in Manage billing:\n\n" +
                ManageBilling(facts) + "\n");
}

mail::Message PaymentActionMail(const BillingMailFacts& facts, const stripe::Invoice& invoice,
                                std::string_view confirmation_url) {
  // Without an invoice page the link falls back to Manage billing, so the mail never ends in an
  // empty link.
  const std::string link = confirmation_url.empty() ? ManageBilling(facts) : std::string(confirmation_url);
  return To(facts, "Your payment needs your confirmation",
            "Hello,\n\n"
            "the payment of " +
                WrittenOutAmount(invoice.AmountDue, invoice.Currency) + " for " + PlanOf(invoice) +
                " needs your confirmation: your bank asks you to approve it. It is for\n"
                "this account at " +
                AccountAt(facts) + "Confirm the payment here:\n\n" + link +
                "\n\n"
                "Until you do, the payment is not taken and the plan does not run.\n");
}

// Subject and body format the same instant, so they name the same UTC day.
mail::Message TrialEndingMail(const BillingMailFacts& facts, std::chrono::sys_seconds trial_end) {
  // Stripe tells three days ahead, or at once for a shorter trial: the day is what holds.
  return To(facts, "Your trial ends on " + WrittenOutDay(trial_end),
            "Hello,\n\n"
            "the trial of the plan of this account at " +
                AccountAt(facts) + "ends on " + WrittenOutDay(trial_end) +
                ". The plan then goes on as a paid one, unless you\n"
                "cancel it before. To change or cancel it, open Manage billing:\n\n" +
                ManageBilling(facts) + "\n");
}

}  // namespace notices

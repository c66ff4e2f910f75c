// The billing mails' texts: amounts in each kind of currency, and what a
// mail says when Stripe leaves a member out.
#include <gtest/gtest.h>

#include "notices/billing_mail.hpp"

namespace {

TEST(BillingMail, AmountsHaveTheirCurrencysDecimals) {
  const struct {
    std::int64_t amount;
    const char* currency;
    const char* written;
  } cases[] = {
      {500, "usd", "5.00 USD"},   {5, "eur", "0.05 EUR"},    {0, "usd", "0.00 USD"},
      {1500, "jpy", "1500 JPY"},  {1500, "KRW", "1500 KRW"}, {12345, "kwd", "12.345 KWD"},
      {-250, "usd", "-2.50 USD"},
  };
  for (const auto& c : cases) EXPECT_EQ(notices::WrittenOutAmount(c.amount, c.currency), c.written);
}

TEST(BillingMail, WhatStripeLeftOutIsSaidPlainly) {
  const mail::Mailbox from{.address = "noreply@hub.example"};
  store::Account account;
  account.Username = "ann\nDear player";
  account.Email = "ann@example.com";
  const notices::BillingMailFacts facts{.from = from, .site_url = "https://game.example", .account = account};
  stripe::Invoice invoice{.ID = "in_1", .AmountDue = 500, .Currency = "usd"};

  const mail::Message failed = notices::PaymentFailedMail(facts, invoice);
  EXPECT_EQ(failed.to, "ann@example.com");
  EXPECT_NE(failed.body.find("for your plan failed"), std::string::npos) << failed.body;
  EXPECT_NE(failed.body.find("will not try again."), std::string::npos) << failed.body;
  // The name is the player's choice: quoted, its line break shown, not made.
  EXPECT_NE(failed.body.find("\n    \"ann\\nDear player\"\n"), std::string::npos) << failed.body;

  const mail::Message action = notices::PaymentActionMail(facts, invoice, "");
  EXPECT_NE(action.body.find("\n\nhttps://game.example/managebilling\n"), std::string::npos) << action.body;
}

}  // namespace

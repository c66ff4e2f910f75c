#pragma once
// The objects created once at start-up and only read afterwards (the page
// cache guards its own changes); every handler receives them.
#include <optional>
#include <string>

#include "billing/operations.hpp"
#include "billing/stripe_client.hpp"
#include "html/parse_cache.hpp"
#include "offload/workers.hpp"
#include "outbox/mail_delivery.hpp"
#include "outbox/mail_seal.hpp"
#include "outbox/mail_settings.hpp"
#include "session/store.hpp"
#include "store/accounts.hpp"
#include "store/password_resets.hpp"
#include "store/subscriptions.hpp"
#include "store/two_factor.hpp"
#include "web/limits/throttling.hpp"
#include "web/subscription/billing_metrics.hpp"
#include "web/subscription/pricing_table.hpp"
#include "web/two_factor/secrets.hpp"

namespace web {

struct App {
  const session::Store& store;
  store::Usermodel users;
  store::SubscriptionModel subscriptions;
  const stripe::Client& stripe;  // its calls block: run them on the workers
  offload::Workers& workers;
  billing::Operations billing;            // registration, deletion, checkouts: database and Stripe together
  std::string billing_return_url;         // BILLING_RETURN_URL
  std::string webhook_secret;             // STRIPE_WEBHOOK_SECRET
  html::ParseCache& pages;                // the last parse of each page's two files
  const BillingMetrics& billing_metrics;  // webhook deliveries (recorded without a lock)
  store::PasswordResets resets;
  // Reset links are queued with their mail (sealed), which the delivery
  // sends; the delivery is null while SMTP_URL is unset, and the site then
  // sends no reset links.
  std::optional<outbox::MailSettings> mail_settings;
  const outbox::MailSeal& mail_seal;
  outbox::MailDelivery* mail_delivery = nullptr;  // Wake is safe from any thread
  const Throttling& throttling;  // sign-in limits, shared by every instance through the database
  // Two-factor sign-in: the keys are null while TWO_FACTOR_KEY is unset, and
  // it is then not offered.
  const TwoFactorKeys* two_factor_keys = nullptr;
  store::TwoFactor two_factor;
  PricingTable pricing_table;  // what the subscription page embeds
};

}  // namespace web

#pragma once
// The objects created once at start-up and only read afterwards (the page
// cache guards its own changes); every handler receives them.
#include <string>

#include "billing/operations.hpp"
#include "billing/stripe_client.hpp"
#include "html/parse_cache.hpp"
#include "session/store.hpp"
#include "store/accounts.hpp"
#include "store/subscriptions.hpp"
#include "web/billing_metrics.hpp"

struct App {
  const session::Store& store;
  models::Usermodel users;
  models::SubscriptionModel subscriptions;
  const stripe::Client& stripe;
  billing::Operations billing;            // registration, deletion, checkouts: database and Stripe together
  std::string billing_return_url;         // BILLING_RETURN_URL
  std::string webhook_secret;             // STRIPE_WEBHOOK_SECRET
  html::ParseCache& pages;                // the last parse of each page's two files
  const BillingMetrics& billing_metrics;  // webhook deliveries (recorded without a lock)
};

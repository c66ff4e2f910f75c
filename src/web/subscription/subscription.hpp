#pragma once
// Paying for a plan: the subscription page with Stripe's pricing table, the
// billing portal, and the webhook Stripe reports purchases and changes to.
#include <span>
#include <string>
#include <string_view>

#include "billing/operations.hpp"
#include "billing/stripe_client.hpp"
#include "html/parse_cache.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "offload/workers.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "web/signin/visitor.hpp"
#include "web/subscription/billing_mails.hpp"
#include "web/subscription/billing_metrics.hpp"
#include "web/subscription/pricing_table.hpp"

namespace web {

struct SubscriptionNeeds {
  html::ParseCache& pages;
  const Visitors& visitors;
  store::Usermodel users;
  const billing::Operations& billing;  // the account's Stripe customer, made on first use
  const stripe::Client& stripe;        // its calls block: run them on the workers
  offload::Workers& workers;
  std::string billing_return_url;  // BILLING_RETURN_URL
  PricingTable pricing_table;      // what the subscription page embeds
};

struct WebhookNeeds {
  const billing::Operations& billing;
  const BillingMailing& mailing;  // what failed payments and ending trials mail
  const BillingMetrics& metrics;  // deliveries (recorded without a lock)
  std::string webhook_secret;     // STRIPE_WEBHOOK_SECRET
};

store::Awaitable<void> subscribe_stripe(const SubscriptionNeeds& needs, http::ResponseWriter& w,
                                        http::Request& r);
store::Awaitable<void> managebilling(const SubscriptionNeeds& needs, http::ResponseWriter& w,
                                     http::Request& r);
store::Awaitable<void> webhooks(const WebhookNeeds& needs, http::ResponseWriter& w, http::Request& r);
// The event types the webhook acts on or acknowledges; others are acknowledged unread.
std::span<const std::string_view> HandledWebhookTypes();

}  // namespace web

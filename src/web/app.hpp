#pragma once
// The objects created once at start-up and only read afterwards (the page
// cache guards its own changes); every handler receives them.
#include <string>

#include "html/parse_cache.hpp"
#include "models.hpp"
#include "session/store.hpp"

struct App {
  const session::Store& store;
  models::Usermodel users;
  models::SubscriptionModel subscriptions;
  std::string billing_return_url;  // BILLING_RETURN_URL
  std::string webhook_secret;      // STRIPE_WEBHOOK_SECRET
  html::ParseCache& pages;         // the last parse of each page's two files
};

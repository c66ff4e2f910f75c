#pragma once
// The pricing table the subscription page embeds: the script that defines
// the <stripe-pricing-table> element, and the table and key it shows, read
// from the environment at start-up (web/settings.hpp) like every other Stripe setting.
#include <string>

#include "error/error.hpp"

namespace web {

inline constexpr const char* kDefaultPricingTableScript = "https://js.stripe.com/v3/pricing-table.js";

struct PricingTable {
  std::string script_url = kDefaultPricingTableScript;  // STRIPE_JS_URL
  std::string table_id;                                 // STRIPE_PRICING_TABLE_ID: "" shows no plans
  std::string publishable_key;                          // STRIPE_PUBLISHABLE_KEY
};

}  // namespace web

#pragma once
// The Stripe client's settings as every program of the site reads them from
// its environment, so the server and the operator's tools agree on them.
#include "billing/stripe_client.hpp"

namespace billing {

// STRIPE_SECRET_KEY; STRIPE_API_BASE (default Stripe's own); STRIPE_TIMEOUT
// in seconds, 1 to 3600 (anything else keeps the default).
stripe::ClientOptions ClientOptionsFromEnvironment();

}  // namespace billing

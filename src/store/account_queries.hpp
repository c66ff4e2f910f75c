#pragma once
// SQL over accounts that more than one store sends.
#include <string_view>

namespace models {

// The id of the account whose Stripe customer is $1.
inline constexpr std::string_view kAccountByStripeID = "SELECT id FROM accounts WHERE stripe_id = $1";

}  // namespace models

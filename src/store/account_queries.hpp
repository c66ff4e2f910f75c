#pragma once
// SQL over accounts that more than one store sends.
#include <string_view>

namespace store {

// The id of the account whose Stripe customer is $1. Accounts whose customer
// is not made yet hold an empty id, so an empty $1 matches none.
inline constexpr std::string_view kAccountByStripeID =
    "SELECT id FROM accounts WHERE stripe_id = $1 AND stripe_id <> ''";

}  // namespace store

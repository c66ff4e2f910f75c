#pragma once
// The five Stripe operations the site uses, over one process-wide client.
// Every call returns its result and an error; when the error is set the
// result is present but every member is empty.
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace stripe {

inline constexpr std::string_view kApiVersion = "2024-04-10";

// Installs the secret API key and the API base URL ("https://api.stripe.com",
// or STRIPE_API_BASE for tests and local runs). Called once at start-up.
void Configure(std::string secret_key, std::string api_base);

struct Customer {
  std::string ID;
};
struct CustomerSession {
  std::string ClientSecret;
};
struct BillingPortalSession {
  std::string URL;
};
struct Subscription {
  std::string ID;
  std::string Status;
};

template <class T>
struct Result {
  T value;
  err::Error error;
};

Result<Customer> CreateCustomer(std::string_view name, std::string_view email);
err::Error DeleteCustomer(std::string_view customer_id);
Result<CustomerSession> CreateCustomerSession(std::string_view customer_id);
Result<BillingPortalSession> CreateBillingPortalSession(std::string_view customer_id,
                                                        std::string_view return_url);
Result<Subscription> GetSubscription(std::string_view subscription_id);

}  // namespace stripe

#pragma once
// The client of Stripe's API: the five operations the site uses, over one
// pooled HTTPS client. Made once at start-up and shared by every handler.
//
// Errors carry a code decided from the transport and the HTTP status: a
// network failure, a time-out, 409, 429 and 5xx are kUnavailable (a later try
// may succeed); other 4xx follow Stripe's error type (not found, permission
// denied, invalid argument); an answer that makes no sense is kInternal. The
// text is Stripe's error object as compact JSON when it sent one, and never
// contains the secret key.
#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "httpclient/client.hpp"

namespace stripe {

inline constexpr std::string_view kApiVersion = "2024-04-10";

struct ClientOptions {
  std::string secret_key;                           // STRIPE_SECRET_KEY
  std::string api_base = "https://api.stripe.com";  // STRIPE_API_BASE for tests and local runs
  // Time limit of one HTTP exchange; a call that hits it is not tried again.
  std::chrono::milliseconds timeout{30000};
};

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
  std::string Customer;  // the customer's id; empty when the answer names none
};

class Client {
 public:
  explicit Client(ClientOptions options);

  err::Result<Customer> CreateCustomer(std::string_view name, std::string_view email) const;
  err::Result<void> DeleteCustomer(std::string_view customer_id) const;
  err::Result<CustomerSession> CreateCustomerSession(std::string_view customer_id) const;
  err::Result<BillingPortalSession> CreateBillingPortalSession(std::string_view customer_id,
                                                               std::string_view return_url) const;
  err::Result<Subscription> GetSubscription(std::string_view subscription_id) const;

 private:
  struct Call;
  // Sends one operation and returns Stripe's answer, a JSON object.
  err::Result<nlohmann::json> Send(const Call& call) const;

  ClientOptions options_;
  httpclient::Client http_;
};

}  // namespace stripe

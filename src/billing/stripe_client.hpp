#pragma once
// The client of Stripe's API: the seven operations the site uses, over one
// pooled HTTPS client. Made once at start-up and shared by every handler.
//
// Errors carry a code decided from the transport and the HTTP status: a
// network failure, a time-out, 409, 429 and 5xx are kUnavailable (a later try
// may succeed); other 4xx follow Stripe's error type (not found, permission
// denied, invalid argument); an answer that makes no sense is kInternal. The
// text is Stripe's error object as compact JSON when it sent one, and never
// contains the secret key.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "httpclient/client.hpp"

namespace stripe {

inline constexpr std::string_view kApiVersion = "2024-04-10";
inline constexpr std::string_view kStripeApiBase = "https://api.stripe.com";

// The operations, as a call's report names them.
inline constexpr std::string_view kCreateCustomer = "create_customer";
inline constexpr std::string_view kDeleteCustomer = "delete_customer";
inline constexpr std::string_view kUpdateCustomer = "update_customer";
inline constexpr std::string_view kCreateCustomerSession = "create_customer_session";
inline constexpr std::string_view kCreateBillingPortalSession = "create_billing_portal_session";
inline constexpr std::string_view kGetSubscription = "get_subscription";
inline constexpr std::string_view kGetInvoice = "get_invoice";
inline constexpr std::string_view kOperations[] = {
    kCreateCustomer,  kDeleteCustomer, kUpdateCustomer, kCreateCustomerSession, kCreateBillingPortalSession,
    kGetSubscription, kGetInvoice};

// The longest object id put into a request's path; Stripe's are a few dozen characters.
inline constexpr std::size_t kMaxObjectIDBytes = 255;

// One finished call of an operation, its retries included.
struct CallReport {
  std::string_view operation;         // one of kOperations
  std::optional<err::Code> failure;   // the error's code; empty when the call succeeded
  std::chrono::nanoseconds duration;  // from the first attempt to the result
};

struct ClientOptions {
  std::string secret_key;                              // STRIPE_SECRET_KEY
  std::string api_base = std::string(kStripeApiBase);  // STRIPE_API_BASE for tests and local runs
  // Time limit of one HTTP exchange; a call that hits it is not tried again.
  std::chrono::milliseconds timeout{30000};
  // Told of every call when it ends, on the calling thread (for monitoring);
  // may be empty.
  std::function<void(const CallReport&)> observer;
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
  // Each time empty when the answer has it absent or null.
  std::optional<std::chrono::sys_seconds> CurrentPeriodEnd;
  bool CancelAtPeriodEnd = false;
  std::optional<std::chrono::sys_seconds> CancelAt;
  std::optional<std::chrono::sys_seconds> TrialEnd;
};

struct Invoice {
  std::string ID;
  std::string Status;
  std::string Customer;        // the customer's id; empty when the answer names none
  std::string Subscription;    // the subscription's id; empty for an invoice of no subscription
  std::int64_t AmountDue = 0;  // in the currency's smallest unit
  std::string Currency;        // lower case, as Stripe writes it ("usd")
  // When Stripe tries to collect again; empty when it will not.
  std::optional<std::chrono::sys_seconds> NextPaymentAttempt;
  // Where the player pays or confirms the invoice; empty when Stripe gives
  // none. Taken as Stripe wrote it: see TrustsInvoicePage.
  std::string HostedInvoiceURL;
  std::string Description;  // the first line's, e.g. "1 × Monthly (at $5.00 / month)"; may be empty
};

class Client {
 public:
  explicit Client(ClientOptions options);

  err::Result<Customer> CreateCustomer(std::string_view name, std::string_view email) const;
  err::Result<void> DeleteCustomer(std::string_view customer_id) const;
  // Sets the customer's name and e-mail address.
  err::Result<void> UpdateCustomer(std::string_view customer_id, std::string_view name,
                                   std::string_view email) const;
  err::Result<CustomerSession> CreateCustomerSession(std::string_view customer_id) const;
  err::Result<BillingPortalSession> CreateBillingPortalSession(std::string_view customer_id,
                                                               std::string_view return_url) const;
  err::Result<Subscription> GetSubscription(std::string_view subscription_id) const;
  err::Result<Invoice> GetInvoice(std::string_view invoice_id) const;

  // Whether a hosted invoice page may be offered to a player: an https URL on
  // one of Stripe's invoice hosts, or, while the API base is not Stripe's
  // own (a fake for tests and local runs), a URL under that base.
  bool TrustsInvoicePage(std::string_view url) const;

 private:
  struct Call;
  // Sends one operation and returns Stripe's answer, a JSON object.
  err::Result<nlohmann::json> Send(const Call& call) const;
  // Runs an operation's call and tells the observer how it went.
  template <class Run>
  auto Observed(std::string_view operation, Run run) const -> decltype(run());

  ClientOptions options_;
  httpclient::Client http_;
};

}  // namespace stripe

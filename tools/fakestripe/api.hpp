#pragma once
// The fake Stripe's request handling, apart from any socket: one request in,
// one answer out, with all objects kept in memory. Not thread-safe; the
// server calls it from one thread.
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "event.hpp"

namespace fakestripe {

struct Incoming {
  std::string method;
  std::string target;  // path and query as received
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A signed event for the site's webhook, as Stripe would deliver it.
struct Delivery {
  std::string url;
  std::string type;       // the event's type, for the fake's log
  std::string body;       // the event as JSON
  std::string signature;  // the Stripe-Signature header
};

struct Outgoing {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond the content type
  std::vector<Delivery> deliveries;                          // sent, in order, before the answer
};

// Where the fake delivers the events its own actions cause (the portal's
// cancellation); an empty url delivers nothing.
struct Webhook {
  std::string url;
  std::string secret;
};

class Api {
 public:
  // `key`: the secret key to demand (empty accepts any); `self_address`: "host:port",
  // used in the billing-portal and checkout URLs; `success_url`: where a paid
  // checkout sends the browser (empty: a page saying the payment was taken).
  Api(std::string key, std::string self_address, Webhook webhook = {}, std::string success_url = {});

  Outgoing Handle(const Incoming& request);

 private:
  using Json = nlohmann::json;
  using Form = std::map<std::string, std::string>;

  struct InjectedFailure {
    std::string method;  // empty matches any
    std::string path;    // exact, or a prefix when it ends with '*'
    int status = 500;
    Json error;  // answered as {"error": error} unless raw is set
    std::string raw;
    bool has_raw = false;
    int64_t remaining = -1;                                    // -1: until cleared
    std::vector<std::pair<std::string, std::string>> headers;  // added to the answer
    bool after = false;  // carry the request out first, then answer the failure (a lost answer)
  };

  void Record(const Incoming& request, const std::string& path, const std::string& query);
  Outgoing Controls(const Incoming& request, const std::string& path);
  // The portal page of a session, with a notice above the return link.
  Outgoing Portal(const std::string& session_id, const std::string& notice);
  // The portal's "Cancel plan": every subscription of the session's customer
  // is canceled, each with a customer.subscription.deleted event for the webhook.
  Outgoing CancelPlan(const std::string& session_id);
  // The portal's "Make the next payment fail": every running subscription of
  // the session's customer gets an unpaid invoice and turns past_due, with
  // invoice.payment_failed and customer.subscription.updated for the webhook.
  Outgoing FailNextPayment(const std::string& session_id);
  // The page an invoice's hosted_invoice_url opens.
  Outgoing InvoicePage(const std::string& invoice_id);
  Delivery SignedEvent(std::string_view type, const Json& object);

  // The checkout a pricing table's "Subscribe" starts: the customer is the
  // one whose session the client secret names. Answers a redirect to its page.
  Outgoing StartCheckout(const Form& form);
  Outgoing CheckoutPage(const std::string& session_id, const std::string& notice, int status = 200);
  // "Pay": the first one makes the subscription and delivers
  // checkout.session.completed; every one then sends the browser on.
  Outgoing Pay(const std::string& session_id, const Form& form);
  Json CheckoutObject(const std::string& session_id, const std::string& customer,
                      const std::string& subscription) const;
  Outgoing StripeApi(const Incoming& request, const std::string& path);
  Outgoing Route(const std::string& method, const std::string& path, const Form& form);
  // The injected failure for this request, if any; `after` tells when it applies.
  bool TakeFailure(const std::string& method, const std::string& path, bool after, Outgoing& out);

  Json NewSubscription(std::string id, std::string customer, std::string status);
  // An invoice kept for GET /v1/invoices/{id}; its hosted page is the fake's
  // own unless fields name another.
  Json NewInvoice(std::string id, std::string customer, std::string subscription,
                  webhooksend::InvoiceFields fields);
  std::string NewId(const std::string& prefix);

  struct CustomerSession {
    std::string customer;
    int64_t expires_at = 0;
  };
  struct Checkout {
    std::string customer;
    std::string price;
    std::string subscription;  // empty until paid
  };

  std::string key_;
  std::string self_address_;
  Webhook webhook_;
  std::string success_url_;
  std::mt19937_64 random_{std::random_device{}()};
  Json calls_ = Json::array();
  std::vector<InjectedFailure> failures_;
  std::map<std::string, Json> customers_;
  std::map<std::string, Json> subscriptions_;
  std::map<std::string, Json> invoices_;
  std::map<std::string, Json> portal_sessions_;
  std::map<std::string, CustomerSession> customer_sessions_;  // by client secret
  std::map<std::string, Checkout> checkouts_;
  std::map<std::string, Outgoing> idempotent_;  // "key path" -> first answer
};

}  // namespace fakestripe

#pragma once
// Stripe's JSON shapes for the events the tools send: the event envelope and
// the subscription object, shared by webhook-send and the fake Stripe so that
// both deliver what Stripe would.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace webhooksend {

inline constexpr std::string_view kApiVersion = "2024-04-10";

// An event ("evt_..." id) of the type carrying object as data.object.
nlohmann::json Event(std::string id, std::string_view type, std::string_view api_version, int64_t created,
                     nlohmann::json object);

// A subscription ("sub_..." id) of the customer, as Stripe's API answers it.
nlohmann::json SubscriptionObject(std::string id, std::string customer, std::string status, int64_t created);

// What an invoice says beside its ids.
struct InvoiceFields {
  std::string status = "open";
  int64_t amount_due = 500;  // in the currency's smallest unit
  std::string currency = "usd";
  nlohmann::json next_payment_attempt = nullptr;               // a Unix time, or null
  std::string hosted_invoice_url;                              // "" gives null
  std::string description = "1 × Monthly (at $5.00 / month)";  // the one line's
};

// An invoice ("in_..." id) of the customer's subscription, as Stripe's API answers it.
nlohmann::json InvoiceObject(std::string id, std::string customer, std::string subscription,
                             const InvoiceFields& fields, int64_t created);

// Seconds since the Unix epoch, as Stripe's "created" fields count them.
int64_t UnixNow();

}  // namespace webhooksend

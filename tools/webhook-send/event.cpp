/*
 * Builds webhook events and the objects they carry as JSON values, without sending or signing
 * anything. A caller makes an object with SubscriptionObject or InvoiceObject, may alter its
 * fields, and passes it to Event to be wrapped. Times come in as arguments, so the builders read
 * no clock themselves; UnixNow supplies the current one.
 */
#include "event.hpp"

#include <chrono>
#include <utility>

namespace webhooksend {

using Json = nlohmann::json;

Json Event(std::string id, std::string_view type, std::string_view api_version, int64_t created,
           Json object) {
  // nlohmann reads a braced list of pairs that each start with a string as an object, so data
  // becomes an object with the single key "object".
  return {{"id", std::move(id)},
          {"object", "event"},
          {"api_version", api_version},
          {"created", created},
          {"data", {{"object", std::move(object)}}},
          {"livemode", false},
          {"pending_webhooks", 1},
          {"request", {{"id", nullptr}, {"idempotency_key", nullptr}}},
          {"type", type}};
}

Json SubscriptionObject(std::string id, std::string customer, std::string status, int64_t created) {
  constexpr int64_t kMonth = 30 * 24 * 3600;
  // Worked out before status is moved into the result below. With created at 1700000000, a trial
  // ends at 1701209600, and any other status gives a null trial_end and a period ending at
  // 1702592000.
  constexpr int64_t kTrial = 14 * 24 * 3600;
  // A trial runs into the first paid period; anything else bills monthly from now.
  const Json trial_end = status == "trialing" ? Json(created + kTrial) : Json(nullptr);
  const int64_t period_end = status == "trialing" ? created + kTrial : created + kMonth;
  return {{"id", std::move(id)},
          {"object", "subscription"},
          {"cancel_at", nullptr},
          {"cancel_at_period_end", false},
          {"created", created},
          {"currency", "usd"},
          {"current_period_end", period_end},
          {"current_period_start", created},
          {"customer", std::move(customer)},
          {"items", {{"object", "list"}, {"data", Json::array()}, {"has_more", false}}},
          {"livemode", false},
          {"metadata", Json::object()},
          {"status", std::move(status)},
          {"trial_end", trial_end}};
}

Json InvoiceObject(std::string id, std::string customer, std::string subscription,
                   const InvoiceFields& fields, int64_t created) {
  // The single line carries the whole amount due, so the lines add up to the invoice's total.
  const Json line = {{"object", "line_item"},
                     {"amount", fields.amount_due},
                     {"currency", fields.currency},
                     {"description", fields.description}};
  // Describes an invoice tried once and still unpaid whatever fields.status says: with 500 due, 0
  // is paid and 500 remains.
  return {{"id", std::move(id)},
          {"object", "invoice"},
          {"amount_due", fields.amount_due},
          {"amount_paid", 0},
          {"amount_remaining", fields.amount_due},
          {"attempt_count", 1},
          {"attempted", true},
          {"billing_reason", "subscription_cycle"},
          {"created", created},
          {"currency", fields.currency},
          {"customer", std::move(customer)},
          {"hosted_invoice_url",
           fields.hosted_invoice_url.empty() ? Json(nullptr) : Json(fields.hosted_invoice_url)},
          {"lines", {{"object", "list"}, {"data", Json::array({line})}, {"has_more", false}}},
          {"livemode", false},
          {"next_payment_attempt", fields.next_payment_attempt},
          {"paid", false},
          {"status", fields.status},
          {"subscription", std::move(subscription)}};
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace webhooksend

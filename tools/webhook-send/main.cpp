// webhook-send: signs an event the way Stripe does and posts it to a running site.
//
//   webhook-send --secret whsec_... --url http://127.0.0.1:8080/webhook TYPE
//                [--customer cus_...] [--subscription sub_...] [--session cs_...]
//                [--invoice in_...] [--stripe http://127.0.0.1:PORT] [--status active]
//                [--api-version 2024-04-10] [--timestamp UNIX]
//   webhook-send --secret whsec_... --url ... --file event.json [--timestamp UNIX]
//
// TYPE "checkout.session.completed" builds a checkout session naming the customer
// and subscription (null when not given). The subscription lifecycle types,
// "customer.subscription.created|updated|deleted|paused|resumed", need
// --subscription and --customer and carry the subscription object with --status
// (default "canceled" for deleted, "paused" for paused, "trialing" for
// trial_will_end, whose trial then ends in three days, else "active").
// "invoice.payment_failed" and "invoice.payment_action_required" need
// --subscription and --customer too and carry an invoice of that subscription
// (--invoice, else a fresh id) for 5.00 USD; a failed one is tried again in three
// days. Other types get a bare object. With --stripe (a fakestripe), the subscription is
// first created there, or its status set, with that status (a fresh id for a
// checkout without --subscription; "past_due" after a failed payment,
// "incomplete" while one waits for confirmation), and an invoice event's
// invoice with it (its hosted page the fake's own), so the site's fetch finds
// what the event says.
// The header is "Stripe-Signature: t=<now or --timestamp>,v1=<hex HMAC-SHA256>".
// Prints the answer's status code. Exit status: 0 when the site answered (any
// status), 1 when it could not be reached or the fake refused, 2 for bad usage.
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "event.hpp"
#include "httpclient/client.hpp"
#include "signature.hpp"

namespace {

using Json = nlohmann::json;
constexpr std::size_t kMaxFileBytes = 16 << 20;
constexpr int64_t kThreeDays = 3 * 24 * 3600;

int Usage(const std::string& message) {
  std::cerr << "webhook-send: " << message
            << "\nusage: webhook-send --secret SECRET --url URL (TYPE [--customer ID] [--subscription ID]"
               " [--session ID] [--invoice ID] [--stripe URL] [--status S] [--api-version V] | --file FILE)"
               " [--timestamp UNIX]\n";
  return 2;
}

std::string RandomId(std::string prefix) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int i = 0; i < 24; ++i) prefix += kChars[random() % (sizeof(kChars) - 1)];
  return prefix;
}

// The status a lifecycle event's subscription has unless --status says otherwise.
std::string DefaultStatus(std::string_view type) {
  if (type == "customer.subscription.deleted") return "canceled";
  if (type == "customer.subscription.paused") return "paused";
  if (type == "customer.subscription.trial_will_end") return "trialing";
  if (type == "invoice.payment_failed") return "past_due";
  if (type == "invoice.payment_action_required") return "incomplete";
  return "active";
}

Json TextOrNull(const std::map<std::string, std::string>& flags, const std::string& name) {
  const auto it = flags.find(name);
  return it == flags.end() ? Json(nullptr) : Json(it->second);
}

}  // namespace

int main(int argc, char** argv) {
  static const std::map<std::string_view, bool> kKnown = {
      {"secret", true},       {"url", true},       {"file", true},   {"customer", true},
      {"subscription", true}, {"session", true},   {"stripe", true}, {"status", true},
      {"api-version", true},  {"timestamp", true}, {"invoice", true}};
  std::map<std::string, std::string> flags;
  std::string type;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("--")) {
      if (!type.empty()) return Usage("more than one event type");
      type = arg;
      continue;
    }
    arg.remove_prefix(2);
    std::string value;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Usage("--" + std::string(arg) + " needs a value");
    }
    if (!kKnown.contains(arg)) return Usage("unknown flag --" + std::string(arg));
    flags[std::string(arg)] = value;
  }
  if (!flags.contains("secret") || !flags.contains("url")) return Usage("--secret and --url are required");
  if (type.empty() == !flags.contains("file")) return Usage("give either an event type or --file");

  const httpclient::Client http;
  std::string body;
  if (flags.contains("file")) {
    std::ifstream file(flags["file"], std::ios::binary);
    if (!file) {
      std::cerr << "webhook-send: cannot read " << flags["file"] << "\n";
      return 1;
    }
    body.assign(std::istreambuf_iterator<char>(file), {});
    if (body.size() > kMaxFileBytes) {
      std::cerr << "webhook-send: " << flags["file"] << " is larger than " << kMaxFileBytes << " bytes\n";
      return 1;
    }
  } else {
    Json object;
    Json subscription;  // what the fake Stripe must hold for the site's fetch, if anything
    Json invoice;       // the same for an invoice event's invoice
    if (type == "checkout.session.completed") {
      if (flags.contains("stripe") && !flags.contains("subscription"))
        flags["subscription"] = RandomId("sub_test_");
      object = {{"id", flags.contains("session") ? flags["session"] : RandomId("cs_test_")},
                {"object", "checkout.session"},
                {"customer", TextOrNull(flags, "customer")},
                {"mode", "subscription"},
                {"payment_status", "paid"},
                {"status", "complete"},
                {"subscription", TextOrNull(flags, "subscription")}};
      if (flags.contains("subscription")) {
        subscription = {{"id", flags["subscription"]},
                        {"customer", flags.contains("customer") ? flags["customer"] : ""},
                        {"status", flags.contains("status") ? flags["status"] : "active"}};
      }
    } else if (type.starts_with("customer.subscription.")) {
      if (!flags.contains("subscription") || !flags.contains("customer"))
        return Usage(type + " needs --subscription and --customer");
      object = webhooksend::SubscriptionObject(
          flags["subscription"], flags["customer"],
          flags.contains("status") ? flags["status"] : DefaultStatus(type), webhooksend::UnixNow());
      if (type == "customer.subscription.trial_will_end") {
        object["trial_end"] = object["current_period_end"] = webhooksend::UnixNow() + kThreeDays;
      }
      subscription = {{"id", object["id"]},
                      {"customer", object["customer"]},
                      {"status", object["status"]},
                      {"current_period_end", object["current_period_end"]},
                      {"trial_end", object["trial_end"]}};
    } else if (type == "invoice.payment_failed" || type == "invoice.payment_action_required") {
      if (!flags.contains("subscription") || !flags.contains("customer"))
        return Usage(type + " needs --subscription and --customer");
      webhooksend::InvoiceFields fields;
      if (type == "invoice.payment_failed") {
        fields.next_payment_attempt = webhooksend::UnixNow() + kThreeDays;
      } else {
        fields.status = "open";
        fields.hosted_invoice_url = "https://invoice.stripe.com/i/acct_test/" + RandomId("test_");
      }
      const std::string id = flags.contains("invoice") ? flags["invoice"] : RandomId("in_test_");
      object = webhooksend::InvoiceObject(id, flags["customer"], flags["subscription"], fields,
                                          webhooksend::UnixNow());
      invoice = object;
      // The fake's own page, which its answers name.
      invoice.erase("hosted_invoice_url");
      subscription = {{"id", flags["subscription"]},
                      {"customer", flags["customer"]},
                      {"status", flags.contains("status") ? flags["status"] : DefaultStatus(type)}};
    } else {
      const std::string kind = type.substr(0, type.rfind('.'));
      object = {{"id", RandomId(kind + "_test_")}, {"object", kind}};
    }
    if (flags.contains("stripe") && !subscription.is_null()) {
      auto created = http.Do({"POST",
                              flags["stripe"] + "/_test/subscriptions",
                              {{"Content-Type", "application/json"}},
                              subscription.dump()});
      if (!created || created->status != 200) {
        std::cerr << "webhook-send: the fake Stripe did not create the subscription: "
                  << (created ? created->body : created.error().text()) << "\n";
        return 1;
      }
    }
    if (flags.contains("stripe") && !invoice.is_null()) {
      const Json control = {{"id", invoice["id"]},
                            {"customer", invoice["customer"]},
                            {"subscription", invoice["subscription"]},
                            {"status", invoice["status"]},
                            {"amount_due", invoice["amount_due"]},
                            {"currency", invoice["currency"]},
                            {"next_payment_attempt", invoice["next_payment_attempt"]}};
      auto created = http.Do({"POST",
                              flags["stripe"] + "/_test/invoices",
                              {{"Content-Type", "application/json"}},
                              control.dump()});
      if (!created || created->status != 200) {
        std::cerr << "webhook-send: the fake Stripe did not create the invoice: "
                  << (created ? created->body : created.error().text()) << "\n";
        return 1;
      }
      object = Json::parse(created->body, nullptr, false);
    }
    const Json event =
        webhooksend::Event(RandomId("evt_"), type,
                           flags.contains("api-version") ? flags["api-version"] : webhooksend::kApiVersion,
                           webhooksend::UnixNow(), object);
    body = event.dump();
  }

  int64_t timestamp = webhooksend::UnixNow();
  if (flags.contains("timestamp")) {
    std::istringstream in(flags["timestamp"]);
    if (!(in >> timestamp) || !in.eof()) return Usage("--timestamp must be a whole number");
  }

  auto answer =
      http.Do({"POST",
               flags["url"],
               {{"Content-Type", "application/json; charset=utf-8"},
                {"Stripe-Signature", webhooksend::SignatureHeader(flags["secret"], timestamp, body)}},
               body});
  if (!answer) {
    std::cerr << "webhook-send: " << answer.error().text() << "\n";
    return 1;
  }
  std::cout << answer->status << std::endl;
  return 0;
}

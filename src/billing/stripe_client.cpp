/*
 * Talks to Stripe's REST API over blocking HTTP and turns its JSON answers into small typed
 * results. A public call checks an id meant for the path with PathID, then runs inside Observed,
 * which times it and reports its outcome; Send adds the headers, encodes the form, retries and
 * returns a JSON object. The member readers (Text, OptionalText, ReferenceID, Time, Flag) then
 * pick out the fields, and they differ in what they tolerate. Transport failures come out as
 * kUnavailable, and an answer of an unexpected shape as kInternal. Send sleeps between attempts,
 * so callers need a thread that may block.
 */
#include "billing/stripe_client.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "billing/stripe_errors.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "text/escape.hpp"

namespace stripe {
namespace {

using Json = nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;

// Counts the first try, so a call is repeated at most twice.
constexpr int kMaxAttempts = 3;
// Doubles after each failed attempt: 150 ms, then 300 ms, so the pauses add at most 450 ms to a
// call.
constexpr std::chrono::milliseconds kFirstBackoff{150};

// Stripe reads nested parameters from keys with literal brackets
// ("components[pricing_table][enabled]"), so only the parts between them are escaped.
std::string EscapeKey(std::string_view key) {
  std::string out;
  std::size_t start = 0;
  // For "components[pricing_table][enabled]" the passes escape "components", "pricing_table", an
  // empty part between "]" and "[", "enabled", and an empty part at the end, copying each bracket
  // as it stands. After a closing bracket start equals key.size(); substr accepts that and yields
  // an empty part, and the missing bracket then ends the loop.
  while (start <= key.size()) {
    const auto bracket = key.find_first_of("[]", start);
    const auto end = bracket == std::string_view::npos ? key.size() : bracket;
    out += text::QueryEscape(key.substr(start, end - start));
    if (bracket == std::string_view::npos) break;
    out += key[bracket];
    start = bracket + 1;
  }
  return out;
}

// Joins the pairs as key=value with "&" between them. Each pair adds at least its "=", so a
// non-empty body means that a pair came before. No parameters give an empty body, as for the GET
// and DELETE calls.
std::string EncodeForm(const Params& params) {
  std::string body;
  for (const auto& [key, value] : params) {
    if (!body.empty()) body += '&';
    body += EscapeKey(key);
    body += '=';
    body += text::QueryEscape(value);
  }
  return body;
}

// A fresh key per logical call, shared by its retries, so Stripe runs a POST at most once.
err::Result<std::string> NewIdempotencyKey() {
  // If no random bytes can be had, the POST fails before anything is sent, rather than going out
  // without a key.
  auto bytes = crypto::RandomBytes(16);
  if (!bytes) return err::Fail(bytes.error());
  return crypto::EncodeHex(*bytes);
}

// Writes the JSON on one line, which suits a log entry. The replace handler substitutes invalid
// UTF-8; the default handler would throw.
std::string Render(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The error of an answer with status 400 or above: Stripe's error object when it sent one.
err::Error AnswerError(const httpclient::Response& response) {
  // With exceptions switched off, a body that is not JSON (a proxy's HTML page, say) gives a
  // discarded value, which is no object and so ends in the general error below.
  const Json answer = Json::parse(response.body, nullptr, false);
  if (answer.is_object()) {
    const auto error = answer.find("error");
    if (error != answer.end() && error->is_object()) {
      // The null default makes a missing type and a type that is not a text look alike: both
      // become an empty string, and the status is then all that CodeOfAnswer has to go by.
      const std::string type =
          error->value("type", Json()).is_string() ? (*error)["type"].get<std::string>() : std::string();
      return err::Error(CodeOfAnswer(response.status, type), Render(*error));
    }
  }
  return err::Error(
      CodeOfAnswer(response.status, ""),
      "stripe: answer with status " + std::to_string(response.status) + " carries no Stripe error object");
}

// Reads a member the operation needs; it must be present as a text.
err::Result<std::string> Text(const Json& answer, const char* name) {
  const auto member = answer.find(name);
  if (member == answer.end() || !member->is_string())
    return err::Fail(err::Code::kInternal, std::string("stripe: answer has no text member \"") + name + "\"");
  return member->get<std::string>();
}

// A text member that may be absent or null (then empty).
err::Result<std::string> OptionalText(const Json& answer, const char* name) {
  const auto member = answer.find(name);
  if (member == answer.end() || member->is_null()) return std::string();
  if (member->is_string()) return member->get<std::string>();
  return err::Fail(err::Code::kInternal, std::string("stripe: answer's \"") + name + "\" is not a text");
}

// A reference to another object: its id, or the expanded object's "id";
// empty when absent, null or of another shape.
std::string ReferenceID(const Json& answer, const char* name) {
  // Never fails, unlike the other readers, so the caller has to deal with an empty id. GetInvoice
  // passes it on as an empty Subscription, which the invoice operation takes for an invoice
  // outside any subscription.
  const auto it = answer.find(name);
  if (it == answer.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object() && it->contains("id") && (*it)["id"].is_string()) return (*it)["id"].get<std::string>();
  return "";
}

// The id of an object as it goes into a request's path: never empty (the
// path would name the list of all such objects), bounded, and escaped.
err::Result<std::string> PathID(std::string_view what, std::string_view id) {
  if (id.empty()) return err::Fail(err::Code::kInvalidArgument, "stripe: no " + std::string(what) + " id");
  // The limit applies to the raw id; escaping can make the returned text longer.
  if (id.size() > kMaxObjectIDBytes)
    return err::Fail(err::Code::kInvalidArgument, "stripe: " + std::string(what) + " id longer than " +
                                                      std::to_string(kMaxObjectIDBytes) + " bytes");
  // Escaping keeps a "/" or "?" inside the id from starting another path segment or a query.
  return text::QueryEscape(id);
}

// The longest hosted invoice page offered to a player.
constexpr std::size_t kMaxInvoicePageBytes = 2048;

// The latest Unix time taken from an answer: the end of year 9999, so that
// every stored time is one PostgreSQL and the pages can write.
constexpr std::int64_t kLastUnixTime = 253402300799;

// A time member: absent or null is none; otherwise whole Unix seconds from
// 1970 to 9999.
err::Result<std::optional<std::chrono::sys_seconds>> Time(const Json& answer, const char* name) {
  const auto member = answer.find(name);
  if (member == answer.end() || member->is_null()) return std::nullopt;
  if (member->is_number_integer()) {
    // The parser stores non-negative integers as unsigned, and one beyond the signed range would
    // not survive the conversion. Everything above the limit is therefore mapped to limit + 1,
    // which the range check refuses: 253402300799 passes, while 253402300800 and
    // 18446744073709551615 both become 253402300800 and fail. Negative numbers take the signed
    // branch and fail the lower bound; fractions never get into this block.
    const std::int64_t seconds = member->is_number_unsigned() && member->get<std::uint64_t>() > kLastUnixTime
                                     ? kLastUnixTime + 1
                                     : member->get<std::int64_t>();
    if (seconds >= 0 && seconds <= kLastUnixTime)
      return std::chrono::sys_seconds{std::chrono::seconds{seconds}};
  }
  return err::Fail(err::Code::kInternal,
                   std::string("stripe: answer's \"") + name + "\" is not a Unix time between 1970 and 9999");
}

// A flag member: absent or null is false.
err::Result<bool> Flag(const Json& answer, const char* name) {
  const auto member = answer.find(name);
  if (member == answer.end() || member->is_null()) return false;
  if (member->is_boolean()) return member->get<bool>();
  return err::Fail(err::Code::kInternal, std::string("stripe: answer's \"") + name + "\" is not a boolean");
}

}  // namespace

// One request as Send takes it. Params are given raw, since EncodeForm escapes them; only the path
// must arrive ready for use. The calls fill it by position, so the order of the members matters.
struct Client::Call {
  std::string method;
  std::string path;  // ids already escaped
  Params params;
};

// The timeout is read from options_, not from the parameter, which has been moved from by then;
// options_ must therefore be initialised before http_. Answers are limited to 1 << 20 = 1048576
// bytes. Trailing slashes are cut from api_base because every path begins with one and Send simply
// joins the two.
Client::Client(ClientOptions options)
    : options_(std::move(options)),
      http_(httpclient::Options{
          .connect_timeout = std::chrono::seconds(5),
          .total_timeout = options_.timeout,
          .max_response_body = 1 << 20,
          .max_idle_handles = 16,
      }) {
  while (!options_.api_base.empty() && options_.api_base.back() == '/') options_.api_base.pop_back();
}

// Retries only requests that cannot take effect twice: GETs, and POSTs under an idempotency key.
err::Result<Json> Client::Send(const Call& call) const {
  httpclient::Request request;
  request.method = call.method;
  request.url = options_.api_base + call.path;
  request.headers = {
      {"Authorization", "Bearer " + options_.secret_key},
      {"Stripe-Version", std::string(kApiVersion)},
      {"Content-Type", "application/x-www-form-urlencoded"},
  };
  // The key is made outside the retry loop, so all attempts carry the same one. A key per attempt
  // would let Stripe carry out a POST twice when only the first answer got lost.
  if (call.method == "POST") {
    auto key = NewIdempotencyKey();
    if (!key) return err::Fail(key.error());
    request.headers.emplace_back("Idempotency-Key", std::move(*key));
  }
  request.body = EncodeForm(call.params);
  // A DELETE falls outside this and gets a single attempt.
  const bool safe_to_repeat = call.method == "GET" || call.method == "POST";

  std::chrono::milliseconds backoff = kFirstBackoff;
  // The loop needs no condition of its own: a pass either returns or continues, and it continues
  // only while may_retry holds, which is false on the third attempt.
  for (int attempt = 1;; ++attempt) {
    const bool may_retry = safe_to_repeat && attempt < kMaxAttempts;
    auto response = http_.Do(request);
    if (!response) {
      // A timed-out call already spent its whole budget: give up rather than wait again.
      const bool timed_out = response.error().code() == err::Code::kDeadlineExceeded;
      // Covers failures without any HTTP answer, such as a refused connection.
      if (may_retry && !timed_out) {
        std::this_thread::sleep_for(backoff);
        backoff *= 2;
        continue;
      }
      // Timeouts and transport failures alike become kUnavailable, the code by which Operations
      // recognises a failure that a later delivery may heal.
      return err::Fail(err::Code::kUnavailable, response.error().text());
    }
    if (response->status >= 400) {
      // Status and header decide together through MayRetryAnswer. When the attempts are used up,
      // the last answer supplies the error.
      if (may_retry && MayRetryAnswer(response->status, response->HeaderValue("Stripe-Should-Retry"))) {
        std::this_thread::sleep_for(backoff);
        backoff *= 2;
        continue;
      }
      return err::Fail(AnswerError(*response));
    }
    // What is left here is outside both 2xx and the errors, a redirect for instance; its body is
    // not read as a result.
    if (response->status < 200 || response->status >= 300)
      return err::Fail(err::Code::kInternal,
                       "stripe: unexpected answer with status " + std::to_string(response->status));
    Json answer = Json::parse(response->body, nullptr, false);
    // The readers and the value() call in GetInvoice rely on this: whatever Send returns is an
    // object.
    if (!answer.is_object()) return err::Fail(err::Code::kInternal, "stripe: answer is not a JSON object");
    return answer;
  }
}

// Runs the call exactly once and tells the observer its name, error code (none on success) and
// duration. The duration spans all attempts and the pauses between them, as well as the reading of
// the answer. The observer runs on the calling thread before the result is returned, so a slow one
// delays the caller.
template <class Run>
auto Client::Observed(std::string_view operation, Run run) const -> decltype(run()) {
  if (!options_.observer) return run();
  const auto start = std::chrono::steady_clock::now();
  auto result = run();
  options_.observer({.operation = operation,
                     .failure = result ? std::nullopt : std::optional(result.error().code()),
                     .duration = std::chrono::steady_clock::now() - start});
  return result;
}

// Every call gets an idempotency key of its own, so calling this twice makes two customers; the
// key only joins the retries within one call. That is why Operations::CustomerFor deletes the
// surplus one.
err::Result<Customer> Client::CreateCustomer(std::string_view name, std::string_view email) const {
  return Observed(kCreateCustomer, [&]() -> err::Result<Customer> {
    auto answer =
        Send({"POST", "/v1/customers", {{"name", std::string(name)}, {"email", std::string(email)}}});
    if (!answer) return err::Fail(answer.error());
    auto id = Text(*answer, "id");
    if (!id) return err::Fail(id.error());
    return Customer{std::move(*id)};
  });
}

err::Result<void> Client::DeleteCustomer(std::string_view customer_id) const {
  // Checked outside Observed, so an unusable id neither reaches Stripe nor shows up at the
  // observer.
  auto id = PathID("customer", customer_id);
  if (!id) return err::Fail(id.error());
  return Observed(kDeleteCustomer, [&]() -> err::Result<void> {
    auto answer = Send({"DELETE", "/v1/customers/" + *id, {}});
    if (!answer) return err::Fail(answer.error());
    return err::Ok();
  });
}

err::Result<void> Client::UpdateCustomer(std::string_view customer_id, std::string_view name,
                                         std::string_view email) const {
  auto id = PathID("customer", customer_id);
  if (!id) return err::Fail(id.error());
  return Observed(kUpdateCustomer, [&]() -> err::Result<void> {
    // Both fields are sent each time, whichever of them changed.
    auto answer =
        Send({"POST", "/v1/customers/" + *id, {{"name", std::string(name)}, {"email", std::string(email)}}});
    if (!answer) return err::Fail(answer.error());
    return err::Ok();
  });
}

err::Result<CustomerSession> Client::CreateCustomerSession(std::string_view customer_id) const {
  return Observed(kCreateCustomerSession, [&]() -> err::Result<CustomerSession> {
    // The customer id travels in the form here, not in the path, so EncodeForm does the escaping.
    // The bracketed key reaches Stripe with its brackets intact thanks to EscapeKey.
    auto answer =
        Send({"POST",
              "/v1/customer_sessions",
              {{"customer", std::string(customer_id)}, {"components[pricing_table][enabled]", "true"}}});
    if (!answer) return err::Fail(answer.error());
    auto secret = Text(*answer, "client_secret");
    if (!secret) return err::Fail(secret.error());
    return CustomerSession{std::move(*secret)};
  });
}

err::Result<BillingPortalSession> Client::CreateBillingPortalSession(std::string_view customer_id,
                                                                     std::string_view return_url) const {
  return Observed(kCreateBillingPortalSession, [&]() -> err::Result<BillingPortalSession> {
    auto answer = Send({"POST",
                        "/v1/billing_portal/sessions",
                        {{"customer", std::string(customer_id)}, {"return_url", std::string(return_url)}}});
    if (!answer) return err::Fail(answer.error());
    // The address is the only member needed; an answer without it is a kInternal failure even
    // though Stripe accepted the request.
    auto url = Text(*answer, "url");
    if (!url) return err::Fail(url.error());
    return BillingPortalSession{std::move(*url)};
  });
}

err::Result<Subscription> Client::GetSubscription(std::string_view subscription_id) const {
  auto path_id = PathID("subscription", subscription_id);
  if (!path_id) return err::Fail(path_id.error());
  return Observed(kGetSubscription, [&]() -> err::Result<Subscription> {
    auto answer = Send({"GET", "/v1/subscriptions/" + *path_id, {}});
    if (!answer) return err::Fail(answer.error());
    // Id and status are required. The times and the flag may be absent or null, but one of the
    // wrong type fails the whole call, so that a malformed value is not stored as "none".
    auto id = Text(*answer, "id");
    if (!id) return err::Fail(id.error());
    auto status = Text(*answer, "status");
    if (!status) return err::Fail(status.error());
    // A customer of unusual shape does not fail the fetch; it arrives empty.
    std::string customer = ReferenceID(*answer, "customer");
    auto period_end = Time(*answer, "current_period_end");
    if (!period_end) return err::Fail(period_end.error());
    auto cancel_at_period_end = Flag(*answer, "cancel_at_period_end");
    if (!cancel_at_period_end) return err::Fail(cancel_at_period_end.error());
    auto cancel_at = Time(*answer, "cancel_at");
    if (!cancel_at) return err::Fail(cancel_at.error());
    auto trial_end = Time(*answer, "trial_end");
    if (!trial_end) return err::Fail(trial_end.error());
    return Subscription{.ID = std::move(*id),
                        .Status = std::move(*status),
                        .Customer = std::move(customer),
                        .CurrentPeriodEnd = *period_end,
                        .CancelAtPeriodEnd = *cancel_at_period_end,
                        .CancelAt = *cancel_at,
                        .TrialEnd = *trial_end};
  });
}

err::Result<Invoice> Client::GetInvoice(std::string_view invoice_id) const {
  auto path_id = PathID("invoice", invoice_id);
  if (!path_id) return err::Fail(path_id.error());
  return Observed(kGetInvoice, [&]() -> err::Result<Invoice> {
    auto answer = Send({"GET", "/v1/invoices/" + *path_id, {}});
    if (!answer) return err::Fail(answer.error());
    auto id = Text(*answer, "id");
    if (!id) return err::Fail(id.error());
    Invoice invoice{.ID = std::move(*id),
                    .Customer = ReferenceID(*answer, "customer"),
                    .Subscription = ReferenceID(*answer, "subscription")};
    // Pairs each member's name with a pointer to the field it fills. The pairs are copied, but the
    // pointers still lead into invoice. An absent or null member leaves its field empty; any other
    // type fails the call.
    for (auto [name, into] : {std::pair{"status", &invoice.Status}, std::pair{"currency", &invoice.Currency},
                              std::pair{"hosted_invoice_url", &invoice.HostedInvoiceURL}}) {
      auto value = OptionalText(*answer, name);
      if (!value) return err::Fail(value.error());
      *into = std::move(*value);
    }
    // Required, unlike the texts above, and may be negative. The unsigned check comes before the
    // conversion: 9223372036854775807 is accepted, 9223372036854775808 is refused instead of
    // turning into a negative amount.
    const auto amount = answer->find("amount_due");
    if (amount == answer->end() || !amount->is_number_integer() ||
        (amount->is_number_unsigned() &&
         amount->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
      return err::Fail(err::Code::kInternal, "stripe: answer's \"amount_due\" is not a whole number");
    invoice.AmountDue = amount->get<std::int64_t>();
    auto next = Time(*answer, "next_payment_attempt");
    if (!next) return err::Fail(next.error());
    invoice.NextPaymentAttempt = *next;
    // The first line's description names the plan; an unusual list is only
    // a mail without it.
    const Json lines = answer->value("lines", Json::object());
    // Each test guards the next, and the order matters: data must be known to be a non-empty array
    // before its first element is looked at. A null "lines" fails the first test, a missing one
    // (replaced by an empty object) the second.
    if (lines.is_object() && lines.contains("data") && lines["data"].is_array() && !lines["data"].empty() &&
        lines["data"][0].is_object()) {
      auto description = OptionalText(lines["data"][0], "description");
      // An error is dropped on purpose, unlike those of the members above: Description then stays
      // empty.
      if (description) invoice.Description = std::move(*description);
    }
    return invoice;
  });
}

bool Client::TrustsInvoicePage(std::string_view url) const {
  if (url.size() > kMaxInvoicePageBytes) return false;
  // Refuses blanks, control characters, DEL and every byte outside ASCII, so the comparisons below
  // see only printable characters.
  for (const unsigned char c : url)
    if (c <= ' ' || c >= 0x7f) return false;
  // With another API base configured, pages beneath it are accepted too, whatever their scheme.
  // The added "/" makes the match end at a boundary: a base ending in ":80" does not cover an
  // address with ":8080".
  if (options_.api_base != kStripeApiBase && url.starts_with(options_.api_base + "/")) return true;
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return false;
  const std::string_view rest = url.substr(kScheme.size());
  // The host runs to the first "/", "?" or "#", or to the end if there is none. It is compared
  // whole, so a port, a user name before "@", a longer domain or upper-case letters make it differ
  // and the page is refused.
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  return host == "invoice.stripe.com" || host == "pay.stripe.com";
}

}  // namespace stripe

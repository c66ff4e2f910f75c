/*
 * Calls Stripe's HTTP API and hands back small typed results. Configure installs the settings;
 * after that each public operation builds a Call, and Send signs it, encodes its form, repeats it
 * where that cannot act twice, and insists on a JSON object in return. The operations then pick
 * the text members they need and report failure through the error in their result. Calls block
 * their thread, including the waits between attempts.
 */
#include "stripe.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "httpclient/client.hpp"

namespace stripe {
namespace {

using Json = nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;

// Three attempts leave room for two waits, 150 ms and then 300 ms, so at most 450 ms are spent
// sleeping.
constexpr int kMaxAttempts = 3;
constexpr std::chrono::milliseconds kFirstBackoff{150};

struct Config {
  std::string secret_key;
  // Kept without a trailing slash, since the paths appended to it begin with one.
  std::string api_base;
};

// The client's settings are process-wide by design: installed at start-up, read by every call.
std::mutex config_mutex;
// Null until Configure has run, which Send reports as an error. The object is const and replaced
// whole, so a reader never sees a key from one setup with the address of another.
std::shared_ptr<const Config> config;

// The lock covers only the copying of the pointer. The copy keeps its settings alive even if
// Configure replaces them while a request is under way.
std::shared_ptr<const Config> CurrentConfig() {
  std::lock_guard lock(config_mutex);
  return config;
}

const httpclient::Client& Http() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together. They then share this one client.
  static const httpclient::Client client(httpclient::Options{
      .connect_timeout = std::chrono::seconds(5),
      .total_timeout = std::chrono::seconds(30),
      .max_response_body = 1 << 20,
      .max_idle_handles = 16,
  });
  return client;
}

// Escapes text as a URL query component: unreserved bytes stay, a blank becomes "+".
std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The byte must be unsigned: as a negative char, a value such as 0xE9 would give a negative
  // table index below.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first: 0xE9 gives entries 14 and 9, so "%E9". A literal plus sign also comes
      // this way, as "%2B", and stays distinct from a blank.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Stripe reads nested parameters from keys with literal brackets
// ("components[pricing_table][enabled]"), so only the parts between them are escaped.
std::string EscapeKey(std::string_view key) {
  std::string out;
  std::size_t start = 0;
  // The bound includes key.size() because a key may end in a bracket: start then equals the size,
  // the last piece is empty and the break ends the loop. For "a[b]" the pieces are "a", "b" and
  // "", with the brackets copied between them.
  while (start <= key.size()) {
    const auto bracket = key.find_first_of("[]", start);
    const auto end = bracket == std::string_view::npos ? key.size() : bracket;
    out += QueryEscape(key.substr(start, end - start));
    if (bracket == std::string_view::npos) break;
    out += key[bracket];
    start = bracket + 1;
  }
  return out;
}

std::string EncodeForm(const Params& params) {
  std::string body;
  for (const auto& [key, value] : params) {
    // The body is empty only before the first pair, as even an empty key and value add "=".
    if (!body.empty()) body += '&';
    body += EscapeKey(key);
    body += '=';
    body += QueryEscape(value);
  }
  return body;
}

// A fresh key per logical call, shared by its retries, so Stripe runs a POST at most once.
std::string NewIdempotencyKey() {
  // One generator per thread, so drawing a key needs no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  // Two 64-bit draws of 16 hex digits each make a key of 32 characters.
  for (int part = 0; part < 2; ++part) {
    std::uint64_t bits = generator();
    for (int i = 0; i < 16; ++i, bits >>= 4) key += kHex[bits & 15];
  }
  return key;
}

// The replace handler substitutes invalid UTF-8, where the default one would throw; the indent of
// -1 keeps the text on one line.
std::string Render(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The error of an answer with status 400 or above: Stripe's error object when it sent one.
err::Error AnswerError(const httpclient::Response& response) {
  // With exceptions off, a body that is not JSON parses to a discarded value. That is no object,
  // so an HTML error page, for example, ends in the general message below.
  const Json answer = Json::parse(response.body, nullptr, false);
  if (answer.is_object()) {
    const auto error = answer.find("error");
    if (error != answer.end() && error->is_object()) return err::Error(Render(*error));
  }
  return err::Error("stripe: answer with status " + std::to_string(response.status) +
                    " carries no Stripe error object");
}

// Stripe's advice outranks the status: a 500 marked "false" is not repeated, a 400 marked "true"
// is. Without either word, conflicts, rate limits and server errors qualify. Send still applies
// its own limits on top.
bool RetryableStatus(const httpclient::Response& response) {
  const std::string_view advice = response.HeaderValue("Stripe-Should-Retry");
  if (advice == "false") return false;
  if (advice == "true") return true;
  return response.status == 409 || response.status == 429 || response.status >= 500;
}

struct Call {
  std::string method;
  std::string path;  // ids already escaped
  Params params;
};

// Sends one operation and returns Stripe's answer as a JSON object, retrying only
// requests that cannot take effect twice: GETs, and POSTs under an idempotency key.
std::expected<Json, err::Error> Send(const Call& call) {
  // Taken once, so all attempts of this call use the same key and address.
  const auto settings = CurrentConfig();
  if (!settings) return std::unexpected(err::Error("stripe: client is not configured"));

  httpclient::Request request;
  request.method = call.method;
  request.url = settings->api_base + call.path;
  request.headers = {
      {"Authorization", "Bearer " + settings->secret_key},
      {"Stripe-Version", std::string(kApiVersion)},
      {"Content-Type", "application/x-www-form-urlencoded"},
  };
  // The key is set before the loop, so repeats carry the same one. Creating it per attempt would
  // let Stripe treat a retry as a new operation.
  if (call.method == "POST") request.headers.emplace_back("Idempotency-Key", NewIdempotencyKey());
  request.body = EncodeForm(call.params);
  // Any other method, such as the DELETE of DeleteCustomer, gets a single attempt.
  const bool safe_to_repeat = call.method == "GET" || call.method == "POST";

  std::chrono::milliseconds backoff = kFirstBackoff;
  // The loop has no condition of its own. On the third attempt may_retry is false, so every path
  // returns.
  for (int attempt = 1;; ++attempt) {
    const bool may_retry = safe_to_repeat && attempt < kMaxAttempts;
    auto response = Http().Do(request);
    if (!response) {
      // A timed-out call already spent its whole budget: give up rather than wait again.
      if (may_retry && response.error().code() != err::Code::kDeadlineExceeded) {
        std::this_thread::sleep_for(backoff);
        backoff *= 2;
        continue;
      }
      return std::unexpected(response.error());
    }
    if (response->status >= 400) {
      if (may_retry && RetryableStatus(*response)) {
        std::this_thread::sleep_for(backoff);
        backoff *= 2;
        continue;
      }
      return std::unexpected(AnswerError(*response));
    }
    // Errors are already handled, so this catches what is neither success nor error, such as a
    // redirect with status 302.
    if (response->status < 200 || response->status >= 300) {
      return std::unexpected(
          err::Error("stripe: unexpected answer with status " + std::to_string(response->status)));
    }
    Json answer = Json::parse(response->body, nullptr, false);
    if (!answer.is_object()) {
      return std::unexpected(err::Error("stripe: answer is not a JSON object"));
    }
    return answer;
  }
}

// Reads a member the operation needs; it must be present as a text.
std::expected<std::string, err::Error> Text(const Json& answer, const char* name) {
  const auto member = answer.find(name);
  if (member == answer.end() || !member->is_string()) {
    return std::unexpected(err::Error(std::string("stripe: answer has no text member \"") + name + "\""));
  }
  return member->get<std::string>();
}

// Pairs an empty value with the error, so callers must look at the error before using the value.
template <class T>
Result<T> Failed(err::Error error) {
  return Result<T>{T{}, std::move(error)};
}

}  // namespace

void Configure(std::string secret_key, std::string api_base) {
  while (!api_base.empty() && api_base.back() == '/') api_base.pop_back();
  // Built before the lock is taken, so readers wait only for the pointer to be swapped.
  auto installed = std::make_shared<const Config>(Config{std::move(secret_key), std::move(api_base)});
  std::lock_guard lock(config_mutex);
  config = std::move(installed);
}

Result<Customer> CreateCustomer(std::string_view name, std::string_view email) {
  auto answer = Send({"POST", "/v1/customers", {{"name", std::string(name)}, {"email", std::string(email)}}});
  if (!answer) return Failed<Customer>(answer.error());
  auto id = Text(*answer, "id");
  if (!id) return Failed<Customer>(id.error());
  return {Customer{std::move(*id)}, {}};
}

err::Error DeleteCustomer(std::string_view customer_id) {
  // Escaping the id keeps it within one path segment: a slash becomes "%2F".
  auto answer = Send({"DELETE", "/v1/customers/" + QueryEscape(customer_id), {}});
  // A default-constructed error stands for success. The answer's members are not read, though Send
  // has required a JSON object.
  return answer ? err::Error{} : answer.error();
}

Result<CustomerSession> CreateCustomerSession(std::string_view customer_id) {
  auto answer =
      Send({"POST",
            "/v1/customer_sessions",
            {{"customer", std::string(customer_id)}, {"components[pricing_table][enabled]", "true"}}});
  if (!answer) return Failed<CustomerSession>(answer.error());
  auto secret = Text(*answer, "client_secret");
  if (!secret) return Failed<CustomerSession>(secret.error());
  return {CustomerSession{std::move(*secret)}, {}};
}

Result<BillingPortalSession> CreateBillingPortalSession(std::string_view customer_id,
                                                        std::string_view return_url) {
  auto answer = Send({"POST",
                      "/v1/billing_portal/sessions",
                      {{"customer", std::string(customer_id)}, {"return_url", std::string(return_url)}}});
  if (!answer) return Failed<BillingPortalSession>(answer.error());
  auto url = Text(*answer, "url");
  if (!url) return Failed<BillingPortalSession>(url.error());
  return {BillingPortalSession{std::move(*url)}, {}};
}

Result<Subscription> GetSubscription(std::string_view subscription_id) {
  auto answer = Send({"GET", "/v1/subscriptions/" + QueryEscape(subscription_id), {}});
  if (!answer) return Failed<Subscription>(answer.error());
  auto id = Text(*answer, "id");
  if (!id) return Failed<Subscription>(id.error());
  // Both members are required; an answer with an id but no status fails as a whole. The status
  // word is passed on unchanged.
  auto status = Text(*answer, "status");
  if (!status) return Failed<Subscription>(status.error());
  return {Subscription{std::move(*id), std::move(*status)}, {}};
}

}  // namespace stripe

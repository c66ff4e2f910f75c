/*
 * Answers HTTP requests as a local fake of Stripe, with its objects kept in memory. Handle passes
 * "/_test/" paths to Controls; other requests are logged by Record and go to the hosted pages, the
 * checkout or, under "/v1/", to StripeApi, which checks key and version, applies injected
 * failures, replays repeated POSTs and lets Route work on the stored objects. The page actions
 * CancelPlan, FailNextPayment and Pay change the same objects and attach signed events to their
 * answer for the caller to deliver. Portal and customer sessions must be made through the API
 * before their pages can be used.
 */
#include "api.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "checkout_pages.hpp"
#include "event.hpp"
#include "signature.hpp"
#include "text/escape.hpp"

namespace fakestripe {
namespace {

using Json = nlohmann::json;

using webhooksend::kApiVersion;
// Memory stays bounded however long a local run lasts.
constexpr std::size_t kMaxRecordedCalls = 1000;
// Applies to each map on its own. MakeRoom drops single entries to stay under it, while StripeApi
// empties idempotent_ altogether when it is reached.
constexpr std::size_t kMaxRememberedKeys = 10000;

int64_t Now() { return webhooksend::UnixNow(); }

// The lambda takes an unsigned char because std::tolower is undefined for the negative values a
// plain char can have in non-ASCII text.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Gives -1 for anything that is not a hex digit, which QueryUnescape uses to tell a real escape
// from a stray percent sign.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a URL query component ("+" is a blank); a broken escape stays as it is.
std::string QueryUnescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, an "A". The two digits are skipped here and the percent sign
      // by the loop itself. A "%4" at the end of the text or a "%zz" never gets here and is copied
      // character by character.
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

using text::HtmlEscape;
using text::QueryEscape;

// When a name is repeated the first value wins, since emplace does not overwrite. Empty pairs are
// skipped and a name without "=" gets an empty value: "a=1&&b&a=2" gives a = "1" and b = "".
std::map<std::string, std::string> ParseForm(std::string_view body) {
  std::map<std::string, std::string> form;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    // The last pair needs its own case: npos + 1 wraps round to 0, so substr would return the same
    // body again and the loop would not end.
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates, so "a=b=c" has the value "b=c". Splitting comes before
    // unescaping, so an escaped "%3D" or "%26" stays part of its name or value.
    const auto eq = pair.find('=');
    form.emplace(QueryUnescape(pair.substr(0, eq)),
                 eq == std::string_view::npos ? std::string{} : QueryUnescape(pair.substr(eq + 1)));
  }
  return form;
}

// Request bodies and form values can hold any bytes. With the replace handler invalid UTF-8 comes
// out as the replacement character, where the default handler would throw.
std::string Dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Outgoing JsonAnswer(int status, const Json& value) { return {status, "application/json", Dump(value)}; }

// An empty code or param is left out of the error object, so a client finds the member absent and
// not an empty text.
Outgoing StripeError(int status, std::string_view type, std::string_view code, std::string message,
                     std::string_view param = {}) {
  Json error = {{"message", std::move(message)}, {"type", type}};
  if (!code.empty()) error["code"] = code;
  if (!param.empty()) error["param"] = param;
  return JsonAnswer(status, {{"error", error}});
}

Outgoing Missing(std::string_view what, const std::string& id) {
  return StripeError(404, "invalid_request_error", "resource_missing",
                     "No such " + std::string(what) + ": '" + id + "'");
}

Outgoing MissingParam(std::string_view name) {
  return StripeError(400, "invalid_request_error", "parameter_missing",
                     "Missing required param: " + std::string(name) + ".", name);
}

// Carries a message but no type or code, and the status is always 400, so a mistake in a control
// request does not look like a Stripe error.
Outgoing ControlError(std::string message) {
  return JsonAnswer(400, {{"error", {{"message", std::move(message)}}}});
}

// A member of a control request: absent or null gives the fallback; another type is an error.
bool TextMember(const Json& body, const char* name, std::string& out) {
  const auto it = body.find(name);
  // Leaves out untouched, which is how callers set their defaults: they fill it first, for example
  // with NewId("sub_") or "active". An explicit "" does overwrite the default, hence the separate
  // checks for empty ids.
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Keeps a map within kMaxRememberedKeys before an insertion; the oldest
// entries are not known, so any go.
template <class Map>
void MakeRoom(Map& map) {
  while (map.size() >= kMaxRememberedKeys) map.erase(map.begin());
}

Outgoing HtmlAnswer(int status, std::string body) {
  return {status, "text/html; charset=utf-8", std::move(body)};
}

// A 303 makes the browser follow with a GET, whatever method it used, so reloading the page it
// lands on does not post the form again.
Outgoing SeeOther(const std::string& location) {
  Outgoing out = HtmlAnswer(303, "");
  out.headers.emplace_back("Location", location);
  return out;
}

// A form field's value; "" when it is missing.
std::string FormValue(const std::map<std::string, std::string>& form, const char* name) {
  const auto it = form.find(name);
  return it == form.end() ? std::string{} : it->second;
}

// Any test number: 12 to 19 digits, blanks and dashes between them allowed.
bool IsCardNumber(std::string_view number) {
  std::size_t digits = 0;
  for (const char c : number) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c != ' ' && c != '-') {
      return false;
    }
  }
  // Only the digits are counted, without a checksum: "4242 4242 4242 4242" has 16 and passes,
  // "4242-4242" has 8 and does not.
  return digits >= 12 && digits <= 19;
}

}  // namespace

// Empty arguments choose a behaviour: without a key, any that starts with "sk_" is accepted;
// without a webhook address, the page actions make no events; without a success address, Pay shows
// a page of its own and does not redirect.
Api::Api(std::string key, std::string self_address, Webhook webhook, std::string success_url)
    : key_(std::move(key)),
      self_address_(std::move(self_address)),
      webhook_(std::move(webhook)),
      success_url_(std::move(success_url)) {}

std::string Api::NewId(const std::string& prefix) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id = prefix;
  // sizeof counts the terminating zero too, so one is taken off to keep the index within the 62
  // characters.
  for (int i = 0; i < 24; ++i) id += kChars[random_() % (sizeof(kChars) - 1)];
  return id;
}

// The order of the branches matters, as the first that returns wins. A request whose path fits a
// branch but whose method does not, such as a PUT on "/portal/...", falls through to the plain 404
// at the end.
Outgoing Api::Handle(const Incoming& request) {
  const auto question = request.target.find('?');
  const std::string path = request.target.substr(0, question);
  const std::string query =
      question == std::string::npos ? std::string{} : request.target.substr(question + 1);

  // Controls are answered before Record runs, so a test that reads "/_test/calls" does not find
  // its own control requests there.
  if (path.starts_with("/_test/")) return Controls(request, path);
  Record(request, path, query);
  if (constexpr std::string_view kPortal = "/portal/", kCancel = "/cancel", kFail = "/fail";
      path.starts_with(kPortal)) {
    const std::string_view rest = std::string_view(path).substr(kPortal.size());
    if (request.method == "GET") return Portal(QueryUnescape(rest), "");
    // For a POST to "/portal/bps_1/cancel" rest is "bps_1/cancel"; cutting off the 7 characters of
    // the suffix leaves the session id "bps_1".
    if (request.method == "POST" && rest.ends_with(kCancel)) {
      return CancelPlan(QueryUnescape(rest.substr(0, rest.size() - kCancel.size())));
    }
    if (request.method == "POST" && rest.ends_with(kFail)) {
      return FailNextPayment(QueryUnescape(rest.substr(0, rest.size() - kFail.size())));
    }
  }
  if (constexpr std::string_view kInvoices = "/invoices/";
      path.starts_with(kInvoices) && request.method == "GET")
    return InvoicePage(QueryUnescape(std::string_view(path).substr(kInvoices.size())));
  if (path == "/v3/pricing-table.js" && request.method == "GET") {
    // A relative address in a script resolves against the page that includes it, not against the
    // script's host, so the checkout address is given in full.
    return {200, "text/javascript; charset=utf-8",
            PricingTableScript("http://" + self_address_ + "/checkout")};
  }
  if (path == "/checkout" && request.method == "POST") return StartCheckout(ParseForm(request.body));
  if (constexpr std::string_view kCheckout = "/checkout/", kPay = "/pay"; path.starts_with(kCheckout)) {
    const std::string_view rest = std::string_view(path).substr(kCheckout.size());
    if (request.method == "GET") return CheckoutPage(QueryUnescape(rest), "");
    if (request.method == "POST" && rest.ends_with(kPay)) {
      return Pay(QueryUnescape(rest.substr(0, rest.size() - kPay.size())), ParseForm(request.body));
    }
  }
  if (path.starts_with("/v1/")) return StripeApi(request, path);
  return {404, "text/plain; charset=utf-8", "404 page not found\n"};
}

void Api::Record(const Incoming& request, const std::string& path, const std::string& query) {
  Json headers = Json::object();
  for (const auto& [name, value] : request.headers) {
    const std::string key = Lower(name);
    // Names are lowercased so that tests can look them up in one spelling; of a repeated header
    // the first value is kept.
    if (!headers.contains(key)) headers[key] = value;
  }
  Json form = Json::object();
  // This iterator points into headers, so it has to be used up before headers is moved into the
  // record below.
  const auto type = headers.find("content-type");
  // Matching the beginning lets a "; charset=..." suffix through. For other content types the form
  // stays an empty object, and the raw body is recorded either way.
  if (type != headers.end() && type->get<std::string>().starts_with("application/x-www-form-urlencoded")) {
    for (const auto& [name, value] : ParseForm(request.body)) form[name] = value;
  }
  calls_.push_back({{"method", request.method},
                    {"path", path},
                    {"query", query},
                    {"headers", std::move(headers)},
                    {"body", request.body},
                    {"form", std::move(form)}});
  // The oldest call goes first: the 1001st pushes out the one at the front, and the rest keep
  // their order.
  if (calls_.size() > kMaxRecordedCalls) calls_.erase(calls_.begin());
}

namespace {

// The period members a control may set on a subscription: each time a Unix
// time or null, cancel_at_period_end true or false. Empty when all are fine.
std::string SetPeriod(const Json& body, Json& subscription) {
  for (const char* name : {"current_period_end", "cancel_at", "trial_end"}) {
    const auto member = body.find(name);
    if (member == body.end()) continue;
    if (!member->is_null() && !member->is_number_integer())
      return std::string(name) + " must be a Unix time or null";
    // An explicit null is stored and so clears a date, while an absent member leaves what the
    // subscription had.
    subscription[name] = *member;
  }
  if (const auto flag = body.find("cancel_at_period_end"); flag != body.end()) {
    if (!flag->is_boolean()) return "cancel_at_period_end must be true or false";
    subscription["cancel_at_period_end"] = *flag;
  }
  return "";
}

}  // namespace

// The GET and DELETE controls and the reset come first and ignore any body. What follows is POST
// only and takes a JSON object, with an empty body counting as {}.
Outgoing Api::Controls(const Incoming& request, const std::string& path) {
  const std::string& method = request.method;
  if (path == "/_test/calls" && method == "GET") return JsonAnswer(200, calls_);
  if (path == "/_test/calls" && method == "DELETE") {
    const auto cleared = calls_.size();
    calls_ = Json::array();
    return JsonAnswer(200, {{"cleared", cleared}});
  }
  if (path == "/_test/failures" && method == "DELETE") {
    failures_.clear();
    return JsonAnswer(200, {{"cleared", true}});
  }
  if (path == "/_test/customers" && method == "GET") return JsonAnswer(200, customers_);
  if (path == "/_test/subscriptions" && method == "GET") return JsonAnswer(200, subscriptions_);
  if (path == "/_test/invoices" && method == "GET") return JsonAnswer(200, invoices_);
  // State that handlers gather later on needs a line here too, or it would carry over from one
  // test into the next.
  if (path == "/_test/reset" && method == "POST") {
    calls_ = Json::array();
    failures_.clear();
    customers_.clear();
    subscriptions_.clear();
    invoices_.clear();
    portal_sessions_.clear();
    customer_sessions_.clear();
    checkouts_.clear();
    idempotent_.clear();
    return JsonAnswer(200, {{"reset", true}});
  }
  if (method != "POST") return ControlError("unknown control " + method + " " + path);

  // With exceptions turned off, broken JSON parses to a discarded value. That is not an object, so
  // it gets the same answer as an array or a number.
  const Json body = request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return ControlError("the body must be a JSON object");

  if (path == "/_test/failures") {
    InjectedFailure failure;
    if (!TextMember(body, "method", failure.method) || !TextMember(body, "path", failure.path) ||
        !TextMember(body, "raw", failure.raw)) {
      return ControlError("method, path and raw must be texts");
    }
    if (failure.path.empty()) return ControlError("path is required");
    // Kept apart from the text itself, so that "raw": "" injects an empty body and does not fall
    // back to the JSON error.
    failure.has_raw = body.contains("raw") && body["raw"].is_string();
    if (const auto status = body.find("status"); status != body.end()) {
      if (!status->is_number_integer() || *status < 100 || *status > 599) {
        return ControlError("status must be a number from 100 to 599");
      }
      failure.status = status->get<int>();
    }
    if (const auto count = body.find("count"); count != body.end() && !count->is_null()) {
      // TakeFailure counts down only while remaining is above zero, so a zero or negative count
      // let in here would make a failure that never runs out.
      if (!count->is_number_integer() || *count < 1) return ControlError("count must be a positive number");
      failure.remaining = count->get<int64_t>();
    }
    if (const auto headers = body.find("headers"); headers != body.end()) {
      if (!headers->is_object()) return ControlError("headers must be an object of texts");
      for (const auto& [name, value] : headers->items()) {
        if (!value.is_string()) return ControlError("headers must be an object of texts");
        failure.headers.emplace_back(name, value.get<std::string>());
      }
    }
    if (const auto after = body.find("after"); after != body.end()) {
      if (!after->is_boolean()) return ControlError("after must be true or false");
      failure.after = after->get<bool>();
    }
    // The default comes first and a given error object replaces it whole; the two are not merged.
    failure.error = Json{{"message", "Injected failure"}, {"type", "api_error"}};
    if (const auto error = body.find("error"); error != body.end()) {
      if (!error->is_object()) return ControlError("error must be an object");
      failure.error = *error;
    }
    // Goes to the end of the list. TakeFailure uses the first match, so an older failure for the
    // same path is used up before this one.
    failures_.push_back(std::move(failure));
    return JsonAnswer(200, {{"injected", true}});
  }

  if (path == "/_test/subscriptions") {
    std::string id = NewId("sub_"), customer, status = "active";
    if (!TextMember(body, "id", id) || !TextMember(body, "customer", customer) ||
        !TextMember(body, "status", status)) {
      return ControlError("id, customer and status must be texts");
    }
    if (id.empty()) return ControlError("id must not be empty");
    Json subscription = webhooksend::SubscriptionObject(id, customer, status, Now());
    if (const std::string bad = SetPeriod(body, subscription); !bad.empty()) return ControlError(bad);
    // An id that is already stored is replaced, with all its former members.
    subscriptions_[id] = subscription;
    return JsonAnswer(200, subscription);
  }

  // The trailing slash keeps this branch apart from the one above, which creates subscriptions.
  if (constexpr std::string_view kSubscription = "/_test/subscriptions/"; path.starts_with(kSubscription)) {
    const std::string id = QueryUnescape(std::string_view(path).substr(kSubscription.size()));
    std::string status;
    if (!TextMember(body, "status", status)) return ControlError("status must be a text");
    if (status.empty()) return ControlError("status is required");
    const auto subscription = subscriptions_.find(id);
    if (subscription == subscriptions_.end()) {
      return JsonAnswer(404, {{"error", {{"message", "no such subscription: " + id}}}});
    }
    // Works on a copy: SetPeriod may have written current_period_end before it refuses cancel_at,
    // and the stored subscription must then stay as it was.
    Json changed = subscription->second;
    changed["status"] = status;
    if (const std::string bad = SetPeriod(body, changed); !bad.empty()) return ControlError(bad);
    subscription->second = std::move(changed);
    // No event is made here, unlike in CancelPlan, so the new status is seen only by whoever
    // fetches the subscription.
    return JsonAnswer(200, subscription->second);
  }

  if (path == "/_test/invoices") {
    std::string id = NewId("in_"), customer, subscription;
    webhooksend::InvoiceFields fields;
    if (!TextMember(body, "id", id) || !TextMember(body, "customer", customer) ||
        !TextMember(body, "subscription", subscription) || !TextMember(body, "status", fields.status) ||
        !TextMember(body, "currency", fields.currency) ||
        !TextMember(body, "description", fields.description) ||
        !TextMember(body, "hosted_invoice_url", fields.hosted_invoice_url)) {
      return ControlError(
          "id, customer, subscription, status, currency, description and hosted_invoice_url "
          "must be texts");
    }
    if (id.empty()) return ControlError("id must not be empty");
    if (const auto amount = body.find("amount_due"); amount != body.end()) {
      if (!amount->is_number_integer()) return ControlError("amount_due must be a whole number");
      fields.amount_due = amount->get<int64_t>();
    }
    if (const auto next = body.find("next_payment_attempt"); next != body.end()) {
      if (!next->is_null() && !next->is_number_integer())
        return ControlError("next_payment_attempt must be a Unix time or null");
      // Stored as JSON and not as a number, so that null, meaning no further attempt, can be told
      // from a time.
      fields.next_payment_attempt = *next;
    }
    return JsonAnswer(200, NewInvoice(id, customer, subscription, std::move(fields)));
  }

  if (path == "/_test/checkout") {
    std::string customer, subscription = NewId("sub_"), session = NewId("cs_test_"), status = "active";
    if (!TextMember(body, "customer", customer) || !TextMember(body, "subscription", subscription) ||
        !TextMember(body, "session", session) || !TextMember(body, "status", status)) {
      return ControlError("customer, subscription, session and status must be texts");
    }
    if (customer.empty()) return ControlError("customer is required");
    if (subscription.empty() || session.empty()) return ControlError("ids must not be empty");
    // The customer is not looked up, so any id will do; CheckoutObject then leaves
    // customer_details empty. The event is returned as the answer and not delivered, and nothing
    // is added to checkouts_.
    NewSubscription(subscription, customer, status);
    const Json checkout = CheckoutObject(session, customer, subscription);
    return JsonAnswer(
        200, webhooksend::Event(NewId("evt_"), "checkout.session.completed", kApiVersion, Now(), checkout));
  }
  return ControlError("unknown control " + method + " " + path);
}

Api::Json Api::NewSubscription(std::string id, std::string customer, std::string status) {
  // id is copied where the others are moved, because it is still needed as the key on the next
  // line.
  Json subscription = webhooksend::SubscriptionObject(id, std::move(customer), std::move(status), Now());
  subscriptions_[id] = subscription;
  return subscription;
}

Api::Json Api::NewInvoice(std::string id, std::string customer, std::string subscription,
                          webhooksend::InvoiceFields fields) {
  // The default address leads back to InvoicePage; the id is escaped here and Handle unescapes it
  // again before the lookup.
  if (fields.hosted_invoice_url.empty())
    fields.hosted_invoice_url = "http://" + self_address_ + "/invoices/" + QueryEscape(id);
  Json invoice = webhooksend::InvoiceObject(id, std::move(customer), std::move(subscription), fields, Now());
  invoices_[id] = invoice;
  return invoice;
}

// CancelPlan and FailNextPayment end here as well: with an unknown session to get the 404,
// otherwise to show the portal again with a notice.
Outgoing Api::Portal(const std::string& session_id, const std::string& notice) {
  const auto session = portal_sessions_.find(session_id);
  if (session == portal_sessions_.end()) {
    return {404, "text/html; charset=utf-8",
            "<!doctype html><title>Not found</title><p>No such portal session.</p>\n"};
  }
  // Route stores both members as strings, which get<std::string>() depends on. The link back comes
  // from the stored session, not from the "return" parameter in the page's own address.
  const std::string back = session->second["return_url"].get<std::string>();
  const std::string customer = session->second["customer"].get<std::string>();
  std::string page =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Billing portal (test)</title></head>\n"
      "<body><h1>Billing portal (test)</h1>\n<p>Customer: " +
      HtmlEscape(customer) + "</p>\n";
  if (!notice.empty()) page += "<p id=\"notice\">" + HtmlEscape(notice) + "</p>\n";
  // The id is escaped twice because it sits in two languages at once: first as part of a URL, then
  // as the text of an HTML attribute.
  page += "<form method=\"post\" action=\"/portal/" + HtmlEscape(QueryEscape(session_id)) +
          "/cancel\"><button id=\"cancel\" type=\"submit\">Cancel plan</button></form>\n"
          "<form method=\"post\" action=\"/portal/" +
          HtmlEscape(QueryEscape(session_id)) +
          "/fail\"><button id=\"fail-next-payment\" type=\"submit\">Make the next payment fail</button>"
          "</form>\n"
          "<p><a id=\"return\" href=\"" +
          HtmlEscape(back) + "\">Return to the site</a></p>\n</body></html>\n";
  return {200, "text/html; charset=utf-8", std::move(page)};
}

Outgoing Api::CancelPlan(const std::string& session_id) {
  const auto session = portal_sessions_.find(session_id);
  if (session == portal_sessions_.end()) return Portal(session_id, "");
  const Json& customer = session->second["customer"];
  std::vector<Delivery> deliveries;
  int canceled = 0;
  for (auto& [id, subscription] : subscriptions_) {
    // Subscriptions already canceled are passed over, so pressing the button again sends no second
    // event and the notice says there was no plan.
    if (subscription["customer"] != customer || subscription["status"] == "canceled") continue;
    subscription["status"] = "canceled";
    subscription["canceled_at"] = Now();
    ++canceled;
    // SignedEvent writes the object out at once, so status and canceled_at have to be set before
    // it for the event to show them. The count is taken regardless, which keeps the notice right
    // when there is no webhook.
    if (!webhook_.url.empty())
      deliveries.push_back(SignedEvent("customer.subscription.deleted", subscription));
  }
  Outgoing page =
      Portal(session_id, canceled > 0 ? "Your plan was canceled." : "There was no plan to cancel.");
  page.deliveries = std::move(deliveries);
  return page;
}

namespace {

// "$5.00" from 500 cents.
std::string Dollars(int64_t cents) {
  std::string fraction = std::to_string(cents % 100);
  // 1005 cents leave a remainder of 5, which needs the zero in front to read "$10.05" and not
  // "$10.5".
  if (fraction.size() < 2) fraction.insert(0, "0");
  return "$" + std::to_string(cents / 100) + "." + fraction;
}

// What the subscription's next invoice charges: its plan's price, or the
// monthly plan's for a subscription made without a checkout.
webhooksend::InvoiceFields NextCharge(const Json& subscription) {
  // price_monthly has to remain known to FindPlan, since plan is dereferenced below whichever way
  // it was chosen.
  const Plan* plan = FindPlan("price_monthly");
  const Json items = subscription.value("items", Json::object());
  // items is const, and [] on a const object must not meet a missing key, so contains() is asked
  // first. The same goes for "id" below.
  if (items.contains("data") && items["data"].is_array() && !items["data"].empty()) {
    // value() returns a temporary, and binding it to a const reference keeps it alive to the end
    // of the block.
    const Json& price = items["data"][0].value("price", Json::object());
    if (price.contains("id") && price["id"].is_string()) {
      // A price that FindPlan does not know keeps the monthly plan.
      if (const Plan* bought = FindPlan(price["id"].get<std::string>())) plan = bought;
    }
  }
  webhooksend::InvoiceFields fields;
  fields.amount_due = plan->unit_amount;
  fields.description = "1 × " + std::string(plan->name) + " (at " + Dollars(plan->unit_amount) + " / " +
                       std::string(plan->interval) + ")";
  return fields;
}

}  // namespace

// Charges each active or trialing subscription of the session's customer without success: an
// unpaid invoice is stored, the subscription turns past_due and, with a webhook set, two events
// follow in the order they are pushed. A second press finds the subscription past_due, skips it
// and reports that no plan was running.
Outgoing Api::FailNextPayment(const std::string& session_id) {
  const auto session = portal_sessions_.find(session_id);
  if (session == portal_sessions_.end()) return Portal(session_id, "");
  const Json& customer = session->second["customer"];
  std::vector<Delivery> deliveries;
  int failed = 0;
  for (auto& [id, subscription] : subscriptions_) {
    if (subscription["customer"] != customer ||
        (subscription["status"] != "active" && subscription["status"] != "trialing"))
      continue;
    // Stripe tries again in a few days (Smart Retries), and says when.
    webhooksend::InvoiceFields fields = NextCharge(subscription);
    // Three days are 259200 seconds.
    fields.next_payment_attempt = Now() + 3 * 24 * 3600;
    // This adds to invoices_ while the loop walks subscriptions_, so the iteration is not
    // disturbed. The invoice comes first because its id becomes latest_invoice.
    const Json invoice = NewInvoice(NewId("in_"), customer.get<std::string>(), id, std::move(fields));
    subscription["status"] = "past_due";
    subscription["latest_invoice"] = invoice["id"];
    ++failed;
    if (webhook_.url.empty()) continue;
    deliveries.push_back(SignedEvent("invoice.payment_failed", invoice));
    // Made after both members were set, so the event carries past_due and the new invoice's id.
    deliveries.push_back(SignedEvent("customer.subscription.updated", subscription));
  }
  Outgoing page =
      Portal(session_id, failed > 0 ? "The next payment failed." : "There was no running plan to charge.");
  page.deliveries = std::move(deliveries);
  return page;
}

Outgoing Api::InvoicePage(const std::string& invoice_id) {
  const auto invoice = invoices_.find(invoice_id);
  if (invoice == invoices_.end()) return HtmlAnswer(404, MessagePage("Invoice (test)", "No such invoice."));
  // NewInvoice is what fills invoices_, so amount_due and status come from InvoiceFields and can
  // be read without type checks.
  const Json& i = invoice->second;
  return HtmlAnswer(200, MessagePage("Invoice (test)", "Invoice " + invoice_id + ": " +
                                                           Dollars(i["amount_due"].get<int64_t>()) + ", " +
                                                           i["status"].get<std::string>() + "."));
}

Delivery Api::SignedEvent(std::string_view type, const Json& object) {
  // One reading of the clock serves the event's creation time and the signature, so the two cannot
  // differ by a second.
  const int64_t now = Now();
  std::string body = Dump(webhooksend::Event(NewId("evt_"), type, kApiVersion, now, object));
  // The signature covers these exact bytes, so the body must be sent as it is; dumping the event
  // anew, with another id or spacing, would no longer match.
  std::string signature = webhooksend::SignatureHeader(webhook_.secret, now, body);
  return {webhook_.url, std::string(type), std::move(body), std::move(signature)};
}

Api::Json Api::CheckoutObject(const std::string& session_id, const std::string& customer,
                              const std::string& subscription) const {
  Json details = Json::object();
  // A customer that is not stored, as the checkout control allows, leaves the details an empty
  // object. For a stored one, email and name may still be null.
  if (const auto known = customers_.find(customer); known != customers_.end()) {
    details = {{"email", known->second["email"]}, {"name", known->second["name"]}};
  }
  return {{"id", session_id},           {"object", "checkout.session"}, {"created", Now()},
          {"customer", customer},       {"customer_details", details},  {"livemode", false},
          {"metadata", Json::object()}, {"mode", "subscription"},       {"payment_status", "paid"},
          {"status", "complete"},       {"subscription", subscription}};
}

Outgoing Api::StartCheckout(const Form& form) {
  const auto session = customer_sessions_.find(FormValue(form, "client_secret"));
  // The session stops working in the very second it expires: made at 1000 it has expires_at 2800,
  // works at 2799 and is refused at 2800. Unknown and expired secrets get the same answer.
  if (session == customer_sessions_.end() || session->second.expires_at <= Now()) {
    return HtmlAnswer(404, MessagePage("Checkout (test)", "No such customer session."));
  }
  // Deleting a customer leaves its sessions in place, so a secret can outlive the customer it was
  // made for.
  if (!customers_.contains(session->second.customer)) {
    return HtmlAnswer(404, MessagePage("Checkout (test)", "No such customer."));
  }
  const std::string price = FormValue(form, "price");
  // Checking here means that a stored checkout holds a price FindPlan knew, which CheckoutPage
  // later looks up again.
  if (FindPlan(price) == nullptr) return HtmlAnswer(400, MessagePage("Checkout (test)", "No such price."));
  const std::string id = NewId("cs_test_");
  MakeRoom(checkouts_);
  // The empty last member is the subscription and marks the checkout as unpaid; Pay fills it in.
  checkouts_[id] = {session->second.customer, price, ""};
  return SeeOther("/checkout/" + QueryEscape(id));
}

Outgoing Api::CheckoutPage(const std::string& session_id, const std::string& notice, int status) {
  const auto checkout = checkouts_.find(session_id);
  if (checkout == checkouts_.end()) {
    return HtmlAnswer(404, MessagePage("Checkout (test)", "No such checkout session."));
  }
  std::string email;
  if (const auto customer = customers_.find(checkout->second.customer); customer != customers_.end()) {
    // Route stores a null email for a customer made without one, hence the type check; the page
    // then gets an empty text.
    if (customer->second["email"].is_string()) email = customer->second["email"].get<std::string>();
  }
  // The namespace is needed: inside this member the bare name would find Api::CheckoutPage and not
  // the function that builds the HTML.
  return HtmlAnswer(status, fakestripe::CheckoutPage({.session_id = session_id,
                                                      .customer_email = email,
                                                      .plan = FindPlan(checkout->second.price),
                                                      .notice = notice}));
}

Outgoing Api::Pay(const std::string& session_id, const Form& form) {
  const auto checkout = checkouts_.find(session_id);
  if (checkout == checkouts_.end()) return CheckoutPage(session_id, "");
  // Built before any check because two paths return it: a first payment, with its event added, and
  // a repeated one, without.
  Outgoing done = success_url_.empty()
                      ? HtmlAnswer(200, MessagePage("Checkout (test)", "Your payment was received."))
                      : SeeOther(success_url_);
  // A repeated "Pay" (a second click, the back button) pays nothing more.
  if (!checkout->second.subscription.empty()) return done;
  // A refused card shows the form again with status 400. Nothing has been stored by then, so the
  // same checkout can be tried again.
  if (!IsCardNumber(FormValue(form, "number")))
    return CheckoutPage(session_id, "Your card number is incomplete.", 400);
  // Only the presence of these two is checked; any text passes.
  if (FormValue(form, "expiry").empty() || FormValue(form, "cvc").empty()) {
    return CheckoutPage(session_id, "Your card's expiry date and security code are required.", 400);
  }
  const std::string subscription = NewId("sub_");
  // Puts the subscription into subscriptions_, where the next statement adds the item that
  // NextCharge reads.
  NewSubscription(subscription, checkout->second.customer, "active");
  // The price bought, where the next invoice takes its amount from.
  subscriptions_[subscription]["items"]["data"] =
      Json::array({{{"object", "subscription_item"}, {"price", {{"id", checkout->second.price}}}}});
  // Marks the checkout as paid, which is what the check for a repeated payment looks at.
  checkout->second.subscription = subscription;
  if (!webhook_.url.empty()) {
    done.deliveries.push_back(SignedEvent(
        "checkout.session.completed", CheckoutObject(session_id, checkout->second.customer, subscription)));
  }
  return done;
}

// Finds the first injected failure for this request, in the order of injection, and writes its
// answer to out. When none fits it returns false and leaves out alone.
bool Api::TakeFailure(const std::string& method, const std::string& path, bool after, Outgoing& out) {
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->after != after) continue;
    // A failure without a method fits them all.
    if (!it->method.empty() && it->method != method) continue;
    // A trailing "*" turns the path into a prefix: "/v1/customers*" fits both "/v1/customers" and
    // "/v1/customers/cus_1", and "*" alone fits any path. Without it the path must be equal.
    const bool prefix = it->path.ends_with('*');
    const std::string_view pattern(it->path.data(), it->path.size() - (prefix ? 1 : 0));
    if (prefix ? !path.starts_with(pattern) : path != pattern) continue;
    out = it->has_raw ? Outgoing{it->status, "text/html; charset=utf-8", it->raw}
                      : JsonAnswer(it->status, {{"error", it->error}});
    // Everything is copied out before the next line, which may erase the entry that it points to.
    out.headers = it->headers;
    // With remaining at 2 the first use leaves 1, and the second reaches 0 and removes the entry.
    // An entry that starts at zero or below is not counted and stays until the failures are
    // cleared.
    if (it->remaining > 0 && --it->remaining == 0) failures_.erase(it);
    return true;
  }
  return false;
}

// The steps have a fixed order: key, version, failures that strike before the work, replay, the
// work itself, remembering its answer, and failures that strike after it. A refused key or version
// therefore does not use up an injected failure.
Outgoing Api::StripeApi(const Incoming& request, const std::string& path) {
  std::string authorization, version, idempotency_key;
  for (const auto& [name, value] : request.headers) {
    const std::string key = Lower(name);
    // Header names are compared without regard to case, and the first value that is not empty
    // counts.
    if (key == "authorization" && authorization.empty()) authorization = value;
    if (key == "stripe-version" && version.empty()) version = value;
    if (key == "idempotency-key" && idempotency_key.empty()) idempotency_key = value;
  }
  constexpr std::string_view kBearer = "Bearer ";
  const std::string given = authorization.starts_with(kBearer) ? authorization.substr(kBearer.size()) : "";
  if (given.empty()) {
    return StripeError(401, "invalid_request_error", "",
                       "You did not provide an API key. You need to provide your API key in the "
                       "Authorization header, using Bearer auth (e.g. 'Authorization: Bearer "
                       "YOUR_SECRET_KEY').");
  }
  if (key_.empty() ? !given.starts_with("sk_") : given != key_) {
    // Like Stripe, never echo the key: only its last four characters.
    const std::string tail = given.size() > 4 ? given.substr(given.size() - 4) : "";
    return StripeError(401, "invalid_request_error", "api_key_invalid",
                       "Invalid API Key provided: sk_****" + tail);
  }
  // A missing header is refused as well, with a message of its own, so a client that forgets to
  // name its version is noticed.
  if (version != kApiVersion) {
    return StripeError(400, "invalid_request_error", "",
                       version.empty()
                           ? "This fake demands a Stripe-Version header of " + std::string(kApiVersion) + "."
                           : "Invalid Stripe API version: " + version);
  }

  Outgoing injected;
  // Returns before Route and before anything is remembered, so a retry with the same key does the
  // work for the first time.
  if (TakeFailure(request.method, path, false, injected)) return injected;

  // A repeated POST under the same key gets the first answer again, as Stripe does.
  const std::string replay_key = idempotency_key + " " + path;
  // The path is part of the replay key, so the same idempotency key on another path is handled
  // afresh. The form is not compared: a repeat with other fields still gets the first answer.
  if (request.method == "POST" && !idempotency_key.empty()) {
    if (const auto seen = idempotent_.find(replay_key); seen != idempotent_.end()) return seen->second;
  }
  Outgoing answer = Route(request.method, path, ParseForm(request.body));
  // Refusals below 500 are remembered too: a 404 for a missing customer is repeated under the same
  // key even if that customer has been made since.
  if (request.method == "POST" && !idempotency_key.empty() && answer.status < 500) {
    if (idempotent_.size() >= kMaxRememberedKeys) idempotent_.clear();
    idempotent_[replay_key] = answer;
  }
  // The work is done and its answer remembered, but the client sees a failure, as if the reply had
  // been lost. A retry with the same idempotency key then gets the remembered answer and nothing
  // is made twice; without a key a second object appears.
  if (TakeFailure(request.method, path, true, injected)) return injected;
  return answer;
}

Outgoing Api::Route(const std::string& method, const std::string& path, const Form& form) {
  // A missing field and an empty one both give "". Where the difference matters, as with email and
  // name, the code asks form.contains() first.
  auto param = [&form](const char* name) {
    const auto it = form.find(name);
    return it == form.end() ? std::string{} : it->second;
  };
  constexpr std::string_view kCustomers = "/v1/customers/";
  constexpr std::string_view kSubscriptions = "/v1/subscriptions/";
  constexpr std::string_view kInvoices = "/v1/invoices/";

  if (path == "/v1/customers" && method == "POST") {
    const std::string id = NewId("cus_");
    Json customer = {{"id", id},         {"object", "customer"}, {"created", Now()},
                     {"email", nullptr}, {"livemode", false},    {"metadata", Json::object()},
                     {"name", nullptr}};
    if (form.contains("email")) customer["email"] = param("email");
    if (form.contains("name")) customer["name"] = param("name");
    customers_[id] = customer;
    return JsonAnswer(200, customer);
  }
  if (path.starts_with(kCustomers) && method == "POST") {
    const std::string id = QueryUnescape(std::string_view(path).substr(kCustomers.size()));
    const auto customer = customers_.find(id);
    if (customer == customers_.end()) return Missing("customer", id);
    // Fields that were not sent keep their values; one sent empty is stored as an empty text.
    if (form.contains("email")) customer->second["email"] = param("email");
    if (form.contains("name")) customer->second["name"] = param("name");
    return JsonAnswer(200, customer->second);
  }
  if (path.starts_with(kCustomers) && method == "DELETE") {
    const std::string id = QueryUnescape(std::string_view(path).substr(kCustomers.size()));
    // Only the customer itself goes; its subscriptions, invoices and sessions stay stored.
    if (customers_.erase(id) == 0) return Missing("customer", id);
    return JsonAnswer(200, {{"id", id}, {"object", "customer"}, {"deleted", true}});
  }
  if (path == "/v1/customer_sessions" && method == "POST") {
    const std::string customer = param("customer");
    if (customer.empty()) return MissingParam("customer");
    if (!customers_.contains(customer)) return Missing("customer", customer);
    if (param("components[pricing_table][enabled]") != "true") {
      return StripeError(400, "invalid_request_error", "parameter_missing",
                         "You must enable at least one component.", "components");
    }
    const int64_t now = Now();
    const std::string secret = NewId("cuss_secret_");
    MakeRoom(customer_sessions_);
    // Valid for 1800 seconds, half an hour. The answer below has to give the same sum, since
    // StartCheckout judges by the stored one.
    customer_sessions_[secret] = {customer, now + 1800};
    return JsonAnswer(200, {{"object", "customer_session"},
                            {"client_secret", secret},
                            {"components", {{"pricing_table", {{"enabled", true}}}}},
                            {"created", now},
                            {"customer", customer},
                            {"expires_at", now + 1800},
                            {"livemode", false}});
  }
  if (path == "/v1/billing_portal/sessions" && method == "POST") {
    const std::string customer = param("customer");
    if (customer.empty()) return MissingParam("customer");
    if (!customers_.contains(customer)) return Missing("customer", customer);
    const std::string id = NewId("bps_");
    const std::string return_url = param("return_url");
    Json session = {
        {"id", id},
        {"object", "billing_portal.session"},
        {"created", Now()},
        {"customer", customer},
        {"livemode", false},
        {"return_url", return_url},
        {"url", "http://" + self_address_ + "/portal/" + id + "?return=" + QueryEscape(return_url)}};
    // The stored session is what gives the portal page its customer and its way back. Unlike a
    // customer session it has no expiry.
    portal_sessions_[id] = session;
    return JsonAnswer(200, session);
  }
  if (path.starts_with(kSubscriptions) && method == "GET") {
    const std::string id = QueryUnescape(std::string_view(path).substr(kSubscriptions.size()));
    const auto subscription = subscriptions_.find(id);
    if (subscription == subscriptions_.end()) return Missing("subscription", id);
    return JsonAnswer(200, subscription->second);
  }
  if (path.starts_with(kInvoices) && method == "GET") {
    const std::string id = QueryUnescape(std::string_view(path).substr(kInvoices.size()));
    const auto invoice = invoices_.find(id);
    if (invoice == invoices_.end()) return Missing("invoice", id);
    return JsonAnswer(200, invoice->second);
  }
  // Also reached by a known path with a method that has no branch, such as a GET on a single
  // customer.
  return StripeError(404, "invalid_request_error", "",
                     "Unrecognized request URL (" + method + ": " + path + ").");
}

}  // namespace fakestripe

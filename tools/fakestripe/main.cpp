// fakestripe: a fake of Stripe's API for tests and local runs, plain HTTP.
//
//   fakestripe --addr 127.0.0.1:PORT [--key sk_test_...]
//              [--webhook-url http://SITE/webhook --webhook-secret whsec_...]
//              [--success-url http://SITE/account]
//
// PORT 0 picks a free port. Once listening it prints one line to standard
// output, "fakestripe listening on HOST:PORT", and serves until SIGINT/SIGTERM.
// Point the site at it with STRIPE_API_BASE=http://HOST:PORT. With the
// webhook options, the portal's actions deliver signed events to the site the
// way Stripe does (one line per delivery on standard error).
//
// Stripe API (Authorization "Bearer <key>" and Stripe-Version 2024-04-10 required:
// 401 for a missing or wrong key — without --key any "sk_..." key passes —
// 400 for a missing or wrong version; unknown ids give 404 resource_missing):
//   POST   /v1/customers                 name, email
//   DELETE /v1/customers/{id}
//   POST   /v1/customer_sessions         customer, components[pricing_table][enabled]=true
//   POST   /v1/billing_portal/sessions   customer, return_url; its url is
//          http://HOST:PORT/portal/{id}?return=..., an HTML page linking back
//          ("Return to the site", id "return") with a "Cancel plan" button
//          (id "cancel"): POST /portal/{id}/cancel sets every subscription of
//          the customer to "canceled", delivers a signed
//          customer.subscription.deleted event for each to the webhook (when
//          one is set) and answers the portal page again once delivered; and
//          "Make the next payment fail" (id "fail-next-payment"): POST
//          /portal/{id}/fail gives every active or trialing subscription of
//          the customer an open invoice of its plan's price (tried again in
//          three days), sets it "past_due", and delivers
//          invoice.payment_failed, then customer.subscription.updated, for each
//   GET    /v1/subscriptions/{id}
//   GET    /v1/invoices/{id}             its hosted_invoice_url is
//          http://HOST:PORT/invoices/{id}, a page naming the amount
// A POST repeated with the same Idempotency-Key gets the first answer again.
// Every request outside /_test/ is recorded, whatever its path.
//
// Test controls (JSON bodies and answers, no key needed):
//   GET    /_test/calls          the recorded requests, oldest first: [{"method", "path",
//                                "query", "headers" (names lower-case), "body", "form"}]
//   DELETE /_test/calls          forget them
//   POST   /_test/failures       {"path": "/v1/customers" (a trailing * matches a prefix),
//                                "method": "POST" (optional), "status": 402,
//                                "error": {...} (Stripe error object; default api_error)
//                                or "raw": "text" (sent as is, as text/html),
//                                "count": N (optional; default: until cleared),
//                                "headers": {"Stripe-Should-Retry": "false"} (optional),
//                                "after": true (optional: carry the call out, then fail
//                                its answer, as when an answer is lost)}
//                                makes matching /v1 calls fail; checked after key and version
//   DELETE /_test/failures       clear injected failures
//   POST   /_test/subscriptions  {"id"?, "customer"?, "status"? = "active"} creates a
//                                subscription; answers it
//   POST   /_test/subscriptions/{id} {"status": "past_due"} changes the subscription's
//                                status (no event is sent); answers it, 404 when unknown
//   POST   /_test/checkout       {"customer", "subscription"?, "session"?, "status"? = "active"}
//                                creates the subscription and answers a ready
//                                checkout.session.completed event (api_version 2024-04-10)
//   POST   /_test/invoices       {"id"?, "customer", "subscription", "status"? = "open",
//                                "amount_due"? = 500, "currency"? = "usd",
//                                "next_payment_attempt"? (Unix time or null),
//                                "description"? (the one line's), "hosted_invoice_url"?
//                                (default the fake's page)} creates an invoice; answers it
//   GET    /_test/invoices       every invoice by id
//   GET    /_test/customers      the live customers by id
//   GET    /_test/subscriptions  every subscription by id
//   POST   /_test/reset          forget everything
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "fake_stripe.hpp"

namespace {

int Usage(const std::string& message) {
  std::cerr << "fakestripe: " << message
            << "\nusage: fakestripe --addr HOST:PORT [--key sk_test_...]"
               " [--webhook-url URL --webhook-secret SECRET] [--success-url URL]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fakestripe::Options options;
  std::string addr;
  const std::map<std::string_view, std::string*> valued = {{"--addr", &addr},
                                                           {"--key", &options.key},
                                                           {"--webhook-url", &options.webhook_url},
                                                           {"--webhook-secret", &options.webhook_secret},
                                                           {"--success-url", &options.success_url}};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto eq = arg.find('=');
    const auto flag = valued.find(arg.substr(0, eq));
    if (flag == valued.end()) return Usage("unknown argument " + std::string(arg));
    if (eq != std::string_view::npos) {
      *flag->second = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      *flag->second = argv[++i];
    } else {
      return Usage(std::string(arg) + " needs a value");
    }
  }
  if (addr.empty()) return Usage("--addr is required");
  if (options.webhook_url.empty() != options.webhook_secret.empty()) {
    return Usage("--webhook-url and --webhook-secret go together");
  }
  if (!options.webhook_url.empty() && !options.webhook_url.starts_with("http://")) {
    return Usage("--webhook-url must be an http:// URL");
  }
  if (!options.success_url.empty() && !options.success_url.starts_with("http://") &&
      !options.success_url.starts_with("https://")) {
    return Usage("--success-url must be an http:// or https:// URL");
  }
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return Usage("--addr must be HOST:PORT");
  options.host = addr.substr(0, colon);
  if (options.host.size() >= 2 && options.host.front() == '[' && options.host.back() == ']') {
    options.host = options.host.substr(1, options.host.size() - 2);
  }
  try {
    const unsigned long port = std::stoul(addr.substr(colon + 1));
    if (port > 65535) return Usage("port out of range");
    options.port = static_cast<unsigned short>(port);
  } catch (...) {
    return Usage("port is not a number");
  }

  // Block the stop signals before the server thread starts, so only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  fakestripe::Server server(options);
  const auto started = server.Start();
  if (!started) {
    std::cerr << "fakestripe: " << started.error() << "\n";
    return 1;
  }
  std::cout << "fakestripe listening on " << server.Address() << std::endl;

  int signal = 0;
  sigwait(&stop, &signal);
  server.Stop();
  return 0;
}

// fakestripe: a fake of Stripe's API for tests and local runs, plain HTTP.
//
//   fakestripe --addr 127.0.0.1:PORT [--key sk_test_...]
//
// PORT 0 picks a free port. Once listening it prints one line to standard
// output, "fakestripe listening on HOST:PORT", and serves until SIGINT/SIGTERM.
// Point the site at it with STRIPE_API_BASE=http://HOST:PORT.
//
// Stripe API (Authorization "Bearer <key>" and Stripe-Version 2024-04-10 required:
// 401 for a missing or wrong key — without --key any "sk_..." key passes —
// 400 for a missing or wrong version; unknown ids give 404 resource_missing):
//   POST   /v1/customers                 name, email
//   DELETE /v1/customers/{id}
//   POST   /v1/customer_sessions         customer, components[pricing_table][enabled]=true
//   POST   /v1/billing_portal/sessions   customer, return_url; its url is
//          http://HOST:PORT/portal/{id}?return=..., an HTML page linking back
//   GET    /v1/subscriptions/{id}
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
//   POST   /_test/checkout       {"customer", "subscription"?, "session"?, "status"? = "active"}
//                                creates the subscription and answers a ready
//                                checkout.session.completed event (api_version 2024-04-10)
//   GET    /_test/customers      the live customers by id
//   POST   /_test/reset          forget everything
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "fake_stripe.hpp"

namespace {

int Usage(const char* message) {
  std::cerr << "fakestripe: " << message << "\nusage: fakestripe --addr HOST:PORT [--key sk_test_...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fakestripe::Options options;
  std::string addr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--addr" || arg == "--key") && i + 1 < argc) {
      (arg == "--addr" ? addr : options.key) = argv[++i];
    } else if (arg.starts_with("--addr=")) {
      addr = arg.substr(7);
    } else if (arg.starts_with("--key=")) {
      options.key = arg.substr(6);
    } else {
      return Usage("unknown argument");
    }
  }
  if (addr.empty()) return Usage("--addr is required");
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

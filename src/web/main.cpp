// Start-up: settings, the process-wide objects, the route table, serving.
#include <utility>  // before Asio (Boost 1.74)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "billing/client_settings.hpp"
#include "billing/stripe_client.hpp"
#include "crypto/client_shares.hpp"
#include "crypto/derivation_slots.hpp"
#include "flags/flags.hpp"
#include "http/fileserver.hpp"
#include "http/ip_address.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "log/counted_lines.hpp"
#include "log/log.hpp"
#include "mail/outbox.hpp"
#include "mail/sender.hpp"
#include "metrics/process.hpp"
#include "metrics/registry.hpp"
#include "offload/await.hpp"
#include "offload/workers.hpp"
#include "ops/billing_metrics.hpp"
#include "ops/metrics.hpp"
#include "ops/probes.hpp"
#include "ops/readiness.hpp"
#include "ops/request_metrics.hpp"
#include "ops/throttle_metrics.hpp"
#include "pg/async_pools.hpp"
#include "session/store.hpp"
#include "text/number.hpp"
#include "web/app.hpp"
#include "web/current_user.hpp"
#include "web/handlers.hpp"
#include "web/mail_settings.hpp"
#include "web/middleware.hpp"
#include "web/throttle_housekeeping.hpp"
#include "web/throttling.hpp"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

using PageHandler = models::Awaitable<void> (*)(const App&, http::ResponseWriter&, http::Request&);

// Each queued derivation holds a worker thread while it waits.
constexpr std::int64_t kMaxHashQueue = 256;

// Database connections of the whole process, shared out among the I/O
// threads (each drives its own); more only queue in the server.
constexpr int kDatabaseConnections = 16;

// How long a request waits for a free connection. Waiting holds no thread,
// so a stall of the database that passes (a lock, a checkpoint) delays its
// requests instead of failing them, which would sign their visitors out.
constexpr std::chrono::seconds kConnectionWait{30};

// Workers for Stripe's calls and the few handlers that block (the readiness
// probe); password derivations get threads of their own on top.
constexpr unsigned kWorkers = 16;

// How long the readiness probe waits for the database to answer.
constexpr std::chrono::seconds kReadinessLimit{2};

// The readiness probe's statement, on the probe's own connection.
models::Awaitable<err::Result<void>> SelectOne(const pg::AsyncPools& pools) {
  std::int32_t one = 0;
  pg::AsyncPool& db = pools.For(co_await boost::asio::this_coro::executor);
  auto answered = co_await db.QueryRow("SELECT 1", pg::Params(), one);
  co_return answered;
}

// The metrics are made at start-up from names fixed in the code: a failure is a bug.
template <class T>
T OrExit(err::Result<T> made) {
  if (!made) logging::Fatal(made.error().text());
  return std::move(*made);
}
void OrExit(err::Result<void> made) {
  if (!made) logging::Fatal(made.error().text());
}
// Reset mails waiting for the mail server; beyond them a request's link is
// withdrawn at once (and logged). At most one a minute per account.
constexpr std::size_t kMailQueue = 64;

}  // namespace

int main(int argc, char** argv) {
  const std::string session_key = Env("SESSION_HASH_KEY");
  session::Store store(session_key);

  flags::FlagSet command_line(argc > 0 ? argv[0] : "server");
  std::string& addr = command_line.String("addr", "127.0.0.1:8080", "HTTP network addr");
  std::string& prodaddr = command_line.String("prodaddr", "127.0.0.1:4000", "HTTP network addr");
  bool& production = command_line.Bool("production", false, "Whether to use production port and TLS");
  command_line.ParseOrExit(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));

  logging::Print("Hello, Sailor!");
  // With an empty key anyone could sign a session cookie for any account.
  if (session_key.empty())
    logging::Fatal("SESSION_HASH_KEY is empty: refusing to start without a cookie-signing key");

  // Every metric is recorded whether or not METRICS_ADDR is set; only the
  // listener that serves them depends on it.
  metrics::Registry registry;
  const auto billing_metrics = OrExit(BillingMetrics::Make(registry, HandledWebhookTypes()));
  stripe::ClientOptions stripe_options = billing::ClientOptionsFromEnvironment();
  stripe_options.observer = [&m = *billing_metrics](const stripe::CallReport& call) { m.StripeCall(call); };
  const stripe::Client stripe(std::move(stripe_options));
  store.SetMaxAge(0);
  // Production means TLS at the proxy: cookies go over HTTPS only.
  store.SetSecure(production);

  // Derivations that may wait for a hashing slot; beyond them a login or a
  // registration is answered 503 at once.
  crypto::DerivationSlots& hashing = crypto::SharedDerivationSlots();
  if (const auto waiting = text::ParseInt64(Env("PASSWORD_HASH_QUEUE"));
      waiting && *waiting >= 0 && *waiting <= kMaxHashQueue)
    hashing.SetMaxWaiting(static_cast<unsigned>(*waiting));

  const unsigned io_threads = std::max(1u, std::thread::hardware_concurrency());
  auto db = pg::AsyncPools::Open(Env("DATABASE_DSN"),
                                 {.max_connections = std::max(1, kDatabaseConnections / int(io_threads)),
                                  .wait_limit = kConnectionWait});
  if (!db) logging::Fatal(db.error().text());
  OrExit(AddPoolMetrics(registry, **db));
  OrExit(AddHashingMetrics(registry, hashing));
  OrExit(metrics::AddProcessMetrics(registry));

  // Reset links are mailed only when a mail server is set.
  auto mail_settings = MailSettingsFromEnvironment();
  if (!mail_settings) logging::Fatal(mail_settings.error().text());
  std::optional<mail::Sender> mail_sender;
  std::unique_ptr<mail::Outbox> outbox;
  if (*mail_settings) {
    auto sender = mail::Sender::Make((*mail_settings)->server);
    if (!sender) logging::Fatal("SMTP_URL: " + sender.error().text());
    mail_sender.emplace(std::move(*sender));
    outbox = std::make_unique<mail::Outbox>(*mail_sender, kMailQueue);
  }

  // Threads that hashing holds (running or queued) come on top of the usual
  // workers, so a full queue leaves those to Stripe's calls.
  offload::Workers workers(kWorkers + hashing.capacity() + hashing.max_waiting());

  // Sign-in throttling: the proxies whose X-Forwarded-For names the client,
  // and the counts every instance shares through the database.
  auto trusted_proxies = http::AddressRanges::Parse(Env("TRUSTED_PROXIES"));
  if (!trusted_proxies) logging::Fatal("TRUSTED_PROXIES: " + trusted_proxies.error().text());
  const auto throttle_metrics = OrExit(ThrottleMetrics::Make(registry));
  crypto::ClientShares hashing_shares;
  logging::CountedLines refusals;
  std::atomic<bool> wrote_throttle_rows{false};
  const Throttling throttling{
      .trusted_proxies = std::move(*trusted_proxies),
      .counts = {.DB = db->get()},
      .hashing_shares = hashing_shares,
      .refusals = refusals,
      .metrics = *throttle_metrics,
      .cookie_key = session_key,
      .wrote_rows = wrote_throttle_rows,
  };
  ThrottleHousekeeping housekeeping(throttling);

  html::ParseCache pages;
  const models::Usermodel users{.DB = db->get(), .Hashing = &workers};
  const models::SubscriptionModel subscriptions{db->get()};
  const App app{
      .store = store,
      .users = users,
      .subscriptions = subscriptions,
      .stripe = stripe,
      .workers = workers,
      .billing = billing::Operations(users, subscriptions, stripe, workers),
      .billing_return_url = Env("BILLING_RETURN_URL"),
      .webhook_secret = Env("STRIPE_WEBHOOK_SECRET"),
      .pages = pages,
      .billing_metrics = *billing_metrics,
      .resets = {.DB = db->get(), .Hashing = &workers},
      .mail_settings = *mail_settings,
      .outbox = outbox.get(),
      .throttling = throttling,
  };

  // The probe's check runs on a thread of its own, with a context (and so a
  // connection) of its own, run only while a check is under way.
  boost::asio::io_context probe_context(1);
  Readiness readiness(
      [&probe_context, &pools = **db] { return offload::Await(probe_context, SelectOne(pools)); },
      kReadinessLimit);

  auto route = [&app](PageHandler handler) {
    return http::AsyncHandler(
        [&app, handler](http::ResponseWriter& w, http::Request& r) { return handler(app, w, r); });
  };
  auto gated = [&app, &route](PageHandler handler) {
    return require_authenticated_user(app, route(handler));
  };

  // The pages are coroutines on the I/O threads. Files are read from the
  // page cache and never block, so they are served there too; the readiness
  // probe waits on its check, so it runs on the workers.
  http::Router routes;
  routes.Handle("/static/", http::StripPrefix("/static/", http::FileServer("static")), {.runs_inline = true});
  routes.Handle("/favicon.ico", [&app](http::ResponseWriter& w, http::Request& r) { favicon(app, w, r); },
                {.runs_inline = true});
  routes.HandleAsync("/", route(home));
  routes.HandleAsync("/login", route(login));
  routes.HandleAsync("/logout", route(logout));
  routes.HandleAsync("/register", route(register_));
  routes.HandleAsync("/account", gated(account));
  routes.HandleAsync("/forgot", route(forgot));
  routes.HandleAsync("/reset", route(reset));
  routes.HandleAsync("/changepassword", gated(changepassword));
  routes.HandleAsync("/logouteverywhere", gated(logouteverywhere));
  routes.HandleAsync("/deleteaccount", gated(deleteaccount));
  routes.HandleAsync("/subscribe", gated(subscribe_stripe));
  routes.HandleAsync("/managebilling", gated(managebilling));
  routes.HandleAsync("/webhook", route(webhooks));
  routes.Handle("/healthz", healthz(), {.runs_inline = true});
  routes.Handle("/readyz", readyz(readiness));
  // Routes that take posts from other sites: Stripe's servers deliver to the
  // webhook (each delivery signed), and files change nothing.
  const std::set<std::string> cross_site_routes = {"/webhook", "/static/"};

  const std::string& listen = production ? prodaddr : addr;
  const auto takes_cross_site = [&routes, &cross_site_routes](const http::Request& r) {
    return cross_site_routes.contains(routes.Match(r.raw_path).pattern);
  };
  const auto is_probe = [](const http::Request& r) { return r.path == "/healthz" || r.path == "/readyz"; };
  const auto request_metrics = OrExit(RequestMetrics::Make(registry, routes.Patterns()));
  http::AsyncHandler chain = record_requests(
      *request_metrics, routes,
      log_request(is_probe, secure_headers(refuse_cross_site(takes_cross_site,
                                                             [&routes, &workers](http::ResponseWriter& w,
                                                                                 http::Request& r) {
                                                               return routes.ServeAsync(w, r, workers);
                                                             }),
                                           /*hsts=*/production)));

  http::ServerOptions options;
  options.io_threads = io_threads;
  options.workers = &workers;
  options.stop_signals = {SIGTERM, SIGINT};
  http::ServerStats server_stats;
  options.stats = &server_stats;
  std::vector<http::Listener> listeners = {{.addr = listen, .async_handler = chain}};
  // The metrics have a listener of their own, never the public address: a
  // scrape renders from memory and /proc, so it runs on the I/O thread.
  if (const std::string metrics_addr = Env("METRICS_ADDR"); !metrics_addr.empty()) {
    OrExit(AddServerMetrics(registry, server_stats));
    listeners.push_back({.addr = metrics_addr, .handler = metrics_handler(registry), .runs_inline = true});
  }
  auto served = http::Serve(std::move(listeners), options);
  if (!served) {
    // Handlers may still be running when a stop was cut short: end here,
    // without destroying what they use.
    logging::Print(served.error().text());
    std::_Exit(1);
  }
  return 0;
}

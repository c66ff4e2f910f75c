// Start-up: the settings, the application's objects, the routes and the
// chain in front of them, then serving until a stop signal.
#include <utility>  // before Asio (Boost 1.74)

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "crypto/argon2_memory.hpp"
#include "http/server.hpp"
#include "ops/metrics.hpp"
#include "web/or_exit.hpp"
#include "web/routes.hpp"
#include "web/settings.hpp"
#include "web/site.hpp"

namespace {

// How long password hashing keeps its memory after the last derivation: a
// login that follows within it finds its block ready.
constexpr std::chrono::seconds kHashingMemoryKept{10};

// The public address, and the metrics on a listener of their own (never the
// public address) when METRICS_ADDR is set, with the probes: that listener
// keeps connections in reserve, so it answers when the public one is full.
// Returns when serving ends.
int Serve(const web::Settings& settings, web::Site& site, http::AsyncHandler chain) {
  http::ServerOptions options;
  options.stop_signals = {SIGTERM, SIGINT};
  options.max_connections = settings.max_connections;
  options.max_connections_per_client = settings.max_connections_per_client;
  // A proxy in front speaks for many clients.
  options.unlimited_clients = site.throttling().trusted_proxies;
  options.give_back_memory = [] { crypto::ReleaseIdleArgon2Memory(kHashingMemoryKept); };
  // An edited template shows at the next request, and no request looks for edits.
  options.watches.push_back({.fd = site.pages().HandNoticesToLoop(),
                             .readable = [&pages = site.pages()] { pages.TakeQueuedNotices(); }});
  http::ServerStats server_stats;
  options.stats = &server_stats;
  std::vector<http::Listener> listeners = {{.addr = settings.listen, .handler = std::move(chain)}};
  if (!settings.metrics_addr.empty()) {
    web::OrExit(ops::AddServerMetrics(site.registry(), server_stats));
    listeners.push_back({.addr = settings.metrics_addr,
                         .handler = ops::metrics_handler(site.registry(), site.readiness(), site.workers()),
                         .reserved = true});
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

}  // namespace

int main(int argc, char** argv) {
  const web::Settings settings = web::ReadSettings(argc, argv);
  web::Site site(settings);
  const http::Router routes = web::SiteRoutes(site.features(), site.readiness(), site.workers());
  const auto request_metrics = web::OrExit(ops::RequestMetrics::Make(site.registry(), routes.Patterns()));
  return Serve(settings, site, web::RequestChain(routes, *request_metrics, settings.production));
}

// The metrics listener's one page.
#include "http/reply.hpp"
#include "metrics/text.hpp"
#include "ops/metrics.hpp"
#include "ops/probes.hpp"

namespace ops {

namespace {

// Renders from memory and /proc: never suspends.
boost::asio::awaitable<void> Scrape(const metrics::Registry& registry, http::ResponseWriter& w,
                                    const http::Request& r) {
  // The path is tested before the method, so a POST to an unknown path gets 404 and not 405.
  if (r.path != "/metrics") {
    http::NotFound(w);
    co_return;
  }
  if (r.method != "GET" && r.method != "HEAD") {
    // HTTP asks a 405 answer to name the methods that are allowed.
    w.header().Set("Allow", "GET, HEAD");
    http::Error(w, "405 Method Not Allowed", 405);
    co_return;
  }
  w.header().Set("Content-Type", std::string(metrics::kContentType));
  w.Write(registry.Render());
}

}  // namespace

http::AsyncHandler metrics_handler(const metrics::Registry& registry, Readiness& readiness,
                                   offload::Workers& workers) {
  // The probe handlers are built once and kept in the lambda by value. They and the lambda hold
  // references, so the registry, the readiness object and the workers must outlive the returned
  // handler.
  return [&registry, alive = healthz(), ready = readyz(readiness, workers)](http::ResponseWriter& w,
                                                                            http::Request& r) {
    // The probes come before Scrape, which would answer 404 to their paths. They do not look at
    // the method.
    if (r.path == "/healthz") return alive(w, r);
    if (r.path == "/readyz") return ready(w, r);
    return Scrape(registry, w, r);
  };
}

}  // namespace ops

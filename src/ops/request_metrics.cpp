/*
 * Counts answered requests by route, method and status, and times them by route. Make builds one
 * entry per route pattern and a last one for requests no route took. Record finds the entry,
 * observes the time and picks the counter from a table indexed by method and status, filling an
 * empty slot through the family. The list of routes does not change after Make, so searching it
 * needs no lock.
 */
#include "ops/request_metrics.hpp"

namespace ops {

namespace {

// Answers from a page served from memory to a login's password derivation.
const metrics::Bounds kRequestSeconds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                         0.25,  0.5,    1,     2.5,  5,     10};

// The last name is the fallback, so the loop stops before it and methods must not be empty. The
// comparison is exact: "get" counts as "other".
size_t MethodIndex(std::string_view method, std::span<const std::string_view> methods) {
  for (size_t i = 0; i + 1 < methods.size(); ++i)
    if (methods[i] == method) return i;
  return methods.size() - 1;
}

}  // namespace

err::Result<std::unique_ptr<RequestMetrics>> RequestMetrics::Make(metrics::Registry& registry,
                                                                  std::span<const std::string> routes) {
  auto requests = registry.AddCounter(
      "http_requests_total", "Requests answered, by route, method and status.", {"route", "method", "code"});
  if (!requests) return err::Fail(requests.error());
  auto durations = registry.AddHistogram("http_request_duration_seconds",
                                         "Time the handlers took to make an answer, by route.",
                                         kRequestSeconds, {"route"});
  if (!durations) return err::Fail(durations.error());

  std::unique_ptr<RequestMetrics> m(new RequestMetrics());
  m->requests_ = *requests;
  auto add_route = [&](std::string pattern) {
    auto route = std::make_unique<Route>();
    // The label is read before the next line moves the pattern away.
    route->duration = &(*durations)->With({pattern});
    route->pattern = std::move(pattern);
    m->routes_.push_back(std::move(route));
  };
  for (const std::string& pattern : routes) add_route(pattern);
  // Must be added last, because RouteOf falls back to the last entry.
  add_route(std::string(kNoRoute));
  return m;
}

const RequestMetrics::Route& RequestMetrics::RouteOf(std::string_view pattern) const {
  for (const auto& route : routes_)
    if (route->pattern == pattern) return *route;
  return *routes_.back();  // no route: the table's patterns are all there
}

void RequestMetrics::Record(std::string_view route_pattern, std::string_view method, int status,
                            std::chrono::steady_clock::duration took) const {
  const Route& route = RouteOf(route_pattern);
  // Every status is timed, including those that have no slot below.
  route.duration->Observe(std::chrono::duration<double>(took).count());
  const size_t m = MethodIndex(method, kMethods);
  const int code_class = status / 100, code_rest = status % 100;
  // Tested before the index is computed, to keep it inside the array. Status 451 leaves a rest of
  // 51 and goes through the family, as does anything outside 100 to 599.
  if (code_class < 1 || code_class > 5 || code_rest >= kCodesPerClass) {
    requests_->With({route.pattern, kMethods[m], std::to_string(status)}).Inc();
    return;
  }
  // Each class takes 32 slots: 100 is slot 0, 404 is 3 * 32 + 4 = 100, and 531 is the last, 159.
  std::atomic<metrics::Counter*>& slot =
      route.requests[m][static_cast<size_t>((code_class - 1) * kCodesPerClass + code_rest)];
  // Pairs with the release store below, so the counter behind a pointer seen here is complete.
  metrics::Counter* counter = slot.load(std::memory_order_acquire);
  if (!counter) {
    // Two threads may both get here; the family gives both the same series.
    counter = &requests_->With({route.pattern, kMethods[m], std::to_string(status)});
    slot.store(counter, std::memory_order_release);
  }
  counter->Inc();
}

}  // namespace ops

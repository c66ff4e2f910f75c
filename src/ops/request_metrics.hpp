#pragma once
// The requests' metrics: http_requests_total{route,method,code} and
// http_request_duration_seconds{route}. A route's series are resolved once
// (its duration at start-up, each method and status on first use), so
// recording takes no lock and allocates nothing.
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "metrics/registry.hpp"

namespace ops {

// The route label of a request no route took.
inline constexpr std::string_view kNoRoute = "notfound";

class RequestMetrics {
 public:
  // routes: the route table's patterns, the only route labels besides kNoRoute.
  static err::Result<std::unique_ptr<RequestMetrics>> Make(metrics::Registry& registry,
                                                           std::span<const std::string> routes);
  RequestMetrics(const RequestMetrics&) = delete;
  RequestMetrics& operator=(const RequestMetrics&) = delete;

  // One answered request: the pattern of the route that took it ("" for
  // none), its method as sent, the status, and how long the answer took.
  void Record(std::string_view route, std::string_view method, int status,
              std::chrono::steady_clock::duration took) const;

 private:
  RequestMetrics() = default;

  // Methods get their own label value; any other is "other".
  static constexpr std::string_view kMethods[] = {"GET",   "HEAD",    "POST",    "PUT",   "DELETE",
                                                  "PATCH", "OPTIONS", "CONNECT", "TRACE", "other"};
  static constexpr size_t kMethodCount = std::size(kMethods);
  // Statuses x00 to x31 of each class have a slot; others (rare) are found
  // through the family's lock each time.
  static constexpr int kCodesPerClass = 32;
  static constexpr size_t kCodeSlots = 5 * kCodesPerClass;

  struct Route {
    std::string pattern;
    metrics::Histogram* duration = nullptr;
    // Made on first use of a method and status, then read without a lock.
    mutable std::array<std::array<std::atomic<metrics::Counter*>, kCodeSlots>, kMethodCount> requests{};
  };
  const Route& RouteOf(std::string_view pattern) const;

  metrics::Family<metrics::Counter, 3>* requests_ = nullptr;
  std::vector<std::unique_ptr<Route>> routes_;  // the table's patterns, then the one for no route
};

}  // namespace ops

#pragma once
// Security events as operators see them: security_events_total{kind}, the
// events recorded by kind, and security_notices_total{outcome}, their
// notices queued for the mail or held back by the hourly cap.
#include <array>
#include <cstddef>
#include <memory>

#include "error/error.hpp"
#include "metrics/registry.hpp"
#include "store/security_events.hpp"

namespace web {

class SecurityMetrics {
 public:
  static err::Result<std::unique_ptr<SecurityMetrics>> Make(metrics::Registry& registry);
  SecurityMetrics(const SecurityMetrics&) = delete;
  SecurityMetrics& operator=(const SecurityMetrics&) = delete;

  // The event, and what became of its notice.
  void Recorded(store::SecurityEventKind kind, store::NoticeOutcome notice) const;

 private:
  SecurityMetrics() = default;
  std::array<metrics::Counter*, store::kSecurityEventKinds> events_{};
  metrics::Counter* queued_ = nullptr;
  metrics::Counter* held_back_ = nullptr;
};

}  // namespace web

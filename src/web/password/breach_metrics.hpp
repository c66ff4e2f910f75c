#pragma once
// Breached-password checks as operators see them:
// password_breach_checks_total{outcome}, each password checked against the
// range API (new ones, and ones that signed in): breached, clean, or
// unavailable (the API failed or answered nonsense, whatever
// PASSWORD_BREACH_FAIL then did).
#include <memory>

#include "error/error.hpp"
#include "metrics/registry.hpp"

namespace web {

enum class BreachOutcome { kBreached, kClean, kUnavailable };

class BreachMetrics {
 public:
  static err::Result<std::unique_ptr<BreachMetrics>> Make(metrics::Registry& registry);
  BreachMetrics(const BreachMetrics&) = delete;
  BreachMetrics& operator=(const BreachMetrics&) = delete;

  void Checked(BreachOutcome outcome) const;

 private:
  BreachMetrics() = default;
  metrics::Counter* breached_ = nullptr;
  metrics::Counter* clean_ = nullptr;
  metrics::Counter* unavailable_ = nullptr;
};

}  // namespace web

#pragma once
// Sign-in throttling as operators see it: login_throttled_total{rule}, the
// requests refused by each rule, and login_throttle_rows{table}, the rows the
// throttling tables keep (read by the housekeeping, once a minute).
#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "error/error.hpp"
#include "metrics/registry.hpp"
#include "store/sign_in_throttle.hpp"

namespace web {

// What refused a request: the three login rules, a client beyond its share
// of password hashing, a password change beyond its account's limit, a
// reset link request beyond its address's, and a two-factor code beyond its
// account's.
enum class ThrottleRule {
  kNameAndAddress,
  kAddress,
  kName,
  kHashingShare,
  kPasswordCheck,
  kResetRequests,
  kTwoFactorCode
};

// The rule label's value.
std::string_view RuleLabel(ThrottleRule rule);
ThrottleRule RuleOf(store::LoginRule rule);

class ThrottleMetrics {
 public:
  static err::Result<std::unique_ptr<ThrottleMetrics>> Make(metrics::Registry& registry);
  ThrottleMetrics(const ThrottleMetrics&) = delete;
  ThrottleMetrics& operator=(const ThrottleMetrics&) = delete;

  void Throttled(ThrottleRule rule) const { throttled_[static_cast<std::size_t>(rule)]->Inc(); }
  void RowsKept(const store::ThrottleRows& rows) const;

 private:
  ThrottleMetrics() = default;
  static constexpr std::size_t kRules = static_cast<std::size_t>(ThrottleRule::kTwoFactorCode) + 1;
  std::array<metrics::Counter*, kRules> throttled_{};
  metrics::Gauge* login_failures_ = nullptr;
  metrics::Gauge* password_check_failures_ = nullptr;
  metrics::Gauge* reset_requests_ = nullptr;
};

}  // namespace web

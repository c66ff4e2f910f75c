/*
 * Registers the throttling metrics and looks up each labelled series once, so that counting a
 * refusal later is an array access and an increment. Make is the only way to get an instance, and
 * it fills every pointer before handing the object out. One label table, indexed by the enum's
 * value, names the rules for the metric and for RuleLabel's callers alike.
 */
#include "web/limits/throttle_metrics.hpp"

namespace web {

namespace {

// In ThrottleRule's order: kPasswordCheck has the value 4 and finds "password_check" at index 4. A
// new rule needs its label at the matching position, and one added after kTwoFactorCode must also
// change kRules, which is computed from that last enumerator.
constexpr std::string_view kRuleLabels[] = {"name_and_address", "address",        "name",
                                            "hashing_share",    "password_check", "reset_requests",
                                            "two_factor_code"};

}  // namespace

std::string_view RuleLabel(ThrottleRule rule) { return kRuleLabels[static_cast<std::size_t>(rule)]; }

ThrottleRule RuleOf(store::LoginRule rule) {
  switch (rule) {
    case store::LoginRule::kNameAndAddress:
      return ThrottleRule::kNameAndAddress;
    case store::LoginRule::kAddress:
      return ThrottleRule::kAddress;
    case store::LoginRule::kName:
      return ThrottleRule::kName;
  }
  // Reached only by a value that is none of the three enumerators.
  return ThrottleRule::kNameAndAddress;
}

err::Result<std::unique_ptr<ThrottleMetrics>> ThrottleMetrics::Make(metrics::Registry& registry) {
  auto throttled = registry.AddCounter(
      "login_throttled_total",
      "Requests refused with 429 by rule: failed logins per name_and_address, address or name; a client "
      "beyond its hashing_share; wrong current passwords (password_check); reset link requests per address; "
      "wrong two-factor "
      "codes per account (two_factor_code).",
      {"rule"});
  if (!throttled) return err::Fail(throttled.error());
  auto rows = registry.AddGauge("login_throttle_rows", "Rows the sign-in throttling tables keep, by table.",
                                {"table"});
  if (!rows) return err::Fail(rows.error());
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<ThrottleMetrics> m(new ThrottleMetrics());
  // The stored pointers are borrowed, so the series they point to must outlive this object.
  for (std::size_t rule = 0; rule < kRules; ++rule)
    m->throttled_[rule] = &(*throttled)->With({kRuleLabels[rule]});
  m->login_failures_ = &(*rows)->With({"login_failures"});
  m->password_check_failures_ = &(*rows)->With({"password_check_failures"});
  m->reset_requests_ = &(*rows)->With({"reset_requests"});
  return m;
}

// Sets rather than adds: each call's figures replace those of the cleaning before.
void ThrottleMetrics::RowsKept(const store::ThrottleRows& rows) const {
  login_failures_->Set(double(rows.login_failures));
  password_check_failures_->Set(double(rows.password_check_failures));
  reset_requests_->Set(double(rows.reset_requests));
}

}  // namespace web

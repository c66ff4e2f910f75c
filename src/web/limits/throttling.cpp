/*
 * Gives the throttled features a common client key, a common record of refusals and common wording
 * for the wait. NoteRefusal only counts and logs, so the caller still has to write the answer. The
 * wait is rounded for display in minutes but sent in seconds in the header.
 */
#include "web/limits/throttling.hpp"

#include "http/client_address.hpp"

namespace web {

namespace {

std::string_view WhatWasRefused(ThrottleRule rule) {
  switch (rule) {
    case ThrottleRule::kNameAndAddress:
    case ThrottleRule::kAddress:
    case ThrottleRule::kName:
      return "login refused";
    case ThrottleRule::kHashingShare:
      return "password hashing refused";
    case ThrottleRule::kPasswordCheck:
      return "password change refused";
    case ThrottleRule::kResetRequests:
      return "reset link refused";
    case ThrottleRule::kTwoFactorCode:
      return "two-factor code refused";
  }
  return "refused";
}

}  // namespace

std::string ClientOf(const Throttling& t, const http::Request& r) {
  return http::ClientKey(http::ClientAddress(r, t.trusted_proxies));
}

void NoteRefusal(const Throttling& t, ThrottleRule rule, std::string detail) {
  t.metrics.Throttled(rule);
  t.refusals.Note(RuleLabel(rule), WhatWasRefused(rule), std::move(detail));
}

std::string TryAgainIn(std::chrono::seconds wait) {
  // Adding 59 rounds up: 61 seconds give 120 / 60 = 2, 60 give 119 / 60 = 1, and 0 gives 0, which
  // the max raises to 1.
  const auto minutes = std::max<std::int64_t>(1, (wait.count() + 59) / 60);
  return "Try again in " + std::to_string(minutes) + " minutes.";
}

std::string TooManyAttempts(std::chrono::seconds wait) {
  return "Too many failed attempts. " + TryAgainIn(wait);
}

void SetRetryAfter(http::ResponseWriter& w, std::chrono::seconds wait) {
  // A wait of zero or less is sent as 1, so the header never invites an immediate retry.
  w.header().Set("Retry-After", std::to_string(std::max<std::int64_t>(1, wait.count())));
}

std::string LoggedName(std::string_view name) {
  std::string out = "\"";
  // Without the cast, where char is signed, a UTF-8 byte such as 0xC3 would be negative and turn
  // into '?'. Replacing quotes keeps a name from closing its own quotation early.
  for (char c : name) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"') ? '?' : c;
  return out + "\"";
}

}  // namespace web

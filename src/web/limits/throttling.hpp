#pragma once
// What sign-in throttling needs, made once at start-up and shared by the features that limit sign-in: who
// the client is, the shared counts, each client's share of password hashing,
// the log lines of refusals, and their metrics.
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "crypto/client_shares.hpp"
#include "http/ip_address.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "log/counted_lines.hpp"
#include "store/sign_in_throttle.hpp"
#include "web/limits/throttle_metrics.hpp"

namespace web {

struct Throttling {
  http::AddressRanges trusted_proxies;  // TRUSTED_PROXIES
  store::SignInThrottle counts;
  crypto::ClientShares& hashing_shares;
  logging::CountedLines& refusals;  // a flood writes a line a second per rule
  const ThrottleMetrics& metrics;
  std::string cookie_key;  // signs the known-browser cookie (SESSION_HASH_KEY)
  // Set once this instance has written a row: from then on its housekeeping
  // cleans the tables.
  std::atomic<bool>& wrote_rows;
};

// The request's client as every per-address rule and the hashing share
// count it: its address, or an IPv6 address's /64 (see http::ClientKey).
std::string ClientOf(const Throttling& t, const http::Request& r);

// Counts a refusal by the rule and logs it (a line a second per rule at most).
void NoteRefusal(const Throttling& t, ThrottleRule rule, std::string detail);

// "Try again in N minutes.": the wait in whole minutes, rounded up, at least 1.
std::string TryAgainIn(std::chrono::seconds wait);

// "Too many failed attempts. Try again in N minutes."
std::string TooManyAttempts(std::chrono::seconds wait);

// Sets Retry-After to the wait in whole seconds; the status is the caller's
// (429 Too Many Requests).
void SetRetryAfter(http::ResponseWriter& w, std::chrono::seconds wait);

// A name for a log line: quoted, with control characters shown as '?'.
std::string LoggedName(std::string_view name);

}  // namespace web

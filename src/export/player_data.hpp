#pragma once
// A player's data as one JSON document: what the account page's "Download
// your data" answers and what `siteadmin export` prints, one schema for both
// (the README describes it). The account's fields but its password hash; its
// subscriptions, sessions, passkeys (names and dates), security events and
// whether two-factor sign-in is on. Never a hash, key, secret, token or
// handle: the document is safe to mail or to keep.
#include <chrono>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "store/passkeys.hpp"
#include "store/security_events.hpp"
#include "store/sessions.hpp"
#include "store/subscriptions.hpp"
#include "store/two_factor.hpp"

namespace player_data {

// The schema's name and version, the document's "format".
inline constexpr std::string_view kFormat = "player-hub-data/1";

// The stores the document is read from.
struct Sources {
  store::Usermodel users;
  store::SubscriptionModel subscriptions;
  store::Sessions sessions;
  store::Passkeys passkeys;
  store::TwoFactor two_factor;
  store::SecurityEvents events;
};

struct PlayerData {
  store::Account account;  // its Password is never written out
  bool two_factor_on = false;
  std::int64_t recovery_codes_left = 0;
  std::vector<store::Subscription> subscriptions;
  std::vector<store::SessionRow> sessions;
  std::vector<store::PasskeyListing> passkeys;
  std::vector<store::SecurityEvent> events;  // newest first
};

// Reads everything of the account; pg::ErrNoRows when it is gone.
store::Awaitable<err::Result<PlayerData>> Gather(const Sources& sources, std::int32_t account);

// The document, stamped with when it was made.
nlohmann::json ToJson(const PlayerData& data, std::chrono::sys_seconds exported_at);

// "2027-01-04T08:47:00Z".
std::string UtcTimestamp(std::chrono::sys_seconds at);

}  // namespace player_data

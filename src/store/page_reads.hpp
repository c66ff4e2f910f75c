#pragma once
// What a signed-in page shows of its account beside the row itself, read in
// the login gate's one statement: each part is one column of that statement's
// row, a JSON value PostgreSQL builds from the part's table, so a page that
// shows the sessions, plan, activity and more still costs one round trip.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "pg/result.hpp"
#include "store/email_verifications.hpp"
#include "store/passkeys.hpp"
#include "store/security_events.hpp"
#include "store/sessions.hpp"
#include "store/subscriptions.hpp"

namespace store {

// The parts a page asks the gate to read.
struct PageReads {
  bool sessions = false;       // the live sessions (at most kListedSessions)
  bool subscriptions = false;  // every subscription of the account
  bool two_factor = false;     // whether two-factor sign-in is on, and recovery codes left
  bool activity = false;       // the newest security events (SecurityEvents::kListed)
  bool pending_email = false;  // an address change waiting for its confirmation
  bool passkeys = false;       // the passkeys, oldest first

  // Whether every part other asks for is read here too.
  bool Covers(const PageReads& other) const;
  friend bool operator==(const PageReads&, const PageReads&) = default;
};

struct TwoFactorSummary {
  bool enabled = false;
  std::int64_t recovery_codes_left = 0;
};

// The parts read; those not asked for stay empty.
struct PageRows {
  std::vector<SessionRow> sessions;
  std::vector<Subscription> subscriptions;
  TwoFactorSummary two_factor;
  std::vector<SecurityEvent> activity;
  std::optional<PendingEmail> pending_email;
  std::vector<PasskeyListing> passkeys;
};

// The columns that read the parts, each with a leading comma, for a SELECT
// over accounts aliased a whose $3 is the current session's id hash (text,
// hexadecimal; NULL for none).
std::string PageReadColumns(const PageReads& reads);

// The parts of account's row (row of res) from its column first on, in
// PageReadColumns' order. A value that does not read as its part fails the
// whole (kInternal).
err::Result<PageRows> ReadPageRows(const pg::Result& res, int row, int first, const PageReads& reads,
                                   std::int32_t account);

}  // namespace store

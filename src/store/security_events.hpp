#pragma once
// The security events of each account and the notices mailed about them.
// SQL only; times are the database's clock. Coroutines for an I/O thread, as
// the account store's. Write operations log their own failures.
//
// Recording an event decides its notice in the same statement: at most
// kNoticesPerHour notices per account within an hour; past that the events
// are still stored, and the next notice that goes out tells how many were
// not mailed. The caller then writes the notice, seals it and queues it
// (MailOutbox::Queue).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "pg/async_pools.hpp"
#include "store/awaitable.hpp"

namespace store {

enum class SecurityEventKind {
  kNewBrowserSignIn,  // a sign-in from a browser that had not signed into the account
  kPasswordChanged,
  kPasswordReset,  // through a mailed link
  kTwoFactorOn,
  kTwoFactorOff,
  kRecoveryCodesReplaced,
  kRecoveryCodeUsed,
  kSignedOutEverywhere,
  kEmailChangeRequested,
  kEmailChanged,
  kNamesChanged,
  kFailedSignIns,  // kFailedSignInsWindow's worth of failed logins of the account's name
  kPasskeyAdded,   // the detail is the passkey's name
  kPasskeyRemoved,
  kDataExported,  // the player downloaded their data
  // An operator's actions (siteadmin); the detail names the operator.
  kAccountLocked,
  kAccountUnlocked,
  kSignedOutBySupport,
  kTwoFactorOffBySupport,
  kAccountDeletedBySupport,  // recorded just before the account goes, for its notice
  kDataExportedBySupport,    // the last: kSecurityEventKinds counts up to it
};
inline constexpr std::size_t kSecurityEventKinds =
    static_cast<std::size_t>(SecurityEventKind::kDataExportedBySupport) + 1;

// The name stored in the table and used as the metrics label ("password_changed").
std::string_view KindName(SecurityEventKind kind);
// The kind of a stored name; nullopt for a name this build does not know.
std::optional<SecurityEventKind> KindFromName(std::string_view name);
// Every kind, in declaration order (for metrics and tests).
const std::vector<SecurityEventKind>& AllKinds();

// Where the change came from.
struct EventOrigin {
  std::string address;  // the client as the sign-in limits key it
  std::string browser;  // text::DescribeBrowser of its User-Agent, never the header itself
};

struct SecurityEvent {
  SecurityEventKind kind{};
  std::chrono::sys_seconds at{};
  std::string address;
  std::string browser;
  std::string detail;
};

// What recording an event decided about its mail.
enum class NoticeOutcome {
  kNone,      // no notice: mail is off, the account has no address, or its first sign-in ever
  kQueue,     // the caller queues the notice now
  kHeldBack,  // over the hourly cap: stored, told of by the next notice
};

struct RecordedEvent {
  NoticeOutcome notice = NoticeOutcome::kNone;
  std::chrono::sys_seconds at{};
  std::string email;           // the account's address
  std::string username;        // for the notice to name the account
  std::string detail;          // as stored
  std::int32_t held_back = 0;  // kQueue: events not mailed since the previous notice
};

// kFailedSignIns is recorded when the account's name has this many failed
// logins within its length, at most once per length.
struct FailedSignInsRule {
  std::int64_t failures;
  std::chrono::seconds length;
};
inline constexpr FailedSignInsRule kFailedSignInsRule{5, std::chrono::minutes(15)};

struct SecurityEvents {
  const pg::AsyncPools* pools = nullptr;

  static constexpr int kNoticesPerHour = 10;
  static constexpr int kListed = 20;
  // Far more than kKept's days hold but for an account under attack.
  static constexpr int kExported = 5000;
  static constexpr std::chrono::days kKept{90};

  // Stores the event. With mail on, decides its notice as above, except that
  // an account's first sign-in ever (no sign-in event in its history) is not
  // mailed. pg::ErrNoRows when the account is gone.
  Awaitable<err::Result<RecordedEvent>> Record(std::int32_t account, SecurityEventKind kind,
                                               const EventOrigin& origin, std::string_view detail,
                                               bool mail_on) const;

  // After a failed login of username: records kFailedSignIns for the account
  // of that name when kFailedSignInsRule is met and was not already noted
  // within its length; nullopt when nothing was recorded (no such account,
  // too few failures, or noted already).
  Awaitable<err::Result<std::optional<RecordedEvent>>> RecordFailedSignIns(std::string_view username,
                                                                           const EventOrigin& origin,
                                                                           bool mail_on) const;

  // The account's kListed newest events, newest first; kinds this build does
  // not know are left out.
  Awaitable<err::Result<std::vector<SecurityEvent>>> Newest(std::int32_t account) const;
  // The account's newest events up to limit, newest first, as Newest lists them.
  Awaitable<err::Result<std::vector<SecurityEvent>>> Newest(std::int32_t account, int limit) const;

  // Deletes the events older than kKept; how many went.
  Awaitable<err::Result<std::int64_t>> DeleteExpired() const;
};

}  // namespace store

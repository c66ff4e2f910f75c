/*
 * Stores account security events and settles, in the same statement, whether a notice about each
 * is to be mailed. RecordFailedSignIns first claims the report in security_notices and then goes
 * through Record, so its events meet the same hourly cap. Kinds are stored as text from kNames,
 * which KindName writes and KindFromName reads back for Newest. The first-sign-in test in kRecord
 * and DeleteExpired both use kKept, so changing it moves both.
 */
#include "store/security_events.hpp"

#include <array>
#include <boost/asio/this_coro.hpp>
#include <utility>

#include "store/errors.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

// These names are stored in security_events, so changing one makes Newest skip the rows already
// written under it. kRecord also spells out 'new_browser_sign_in' in its SQL, which has to match
// the entry here.
constexpr std::array<std::pair<SecurityEventKind, std::string_view>, kSecurityEventKinds> kNames{{
    {SecurityEventKind::kNewBrowserSignIn, "new_browser_sign_in"},
    {SecurityEventKind::kPasswordChanged, "password_changed"},
    {SecurityEventKind::kPasswordReset, "password_reset"},
    {SecurityEventKind::kTwoFactorOn, "two_factor_on"},
    {SecurityEventKind::kTwoFactorOff, "two_factor_off"},
    {SecurityEventKind::kRecoveryCodesReplaced, "recovery_codes_replaced"},
    {SecurityEventKind::kRecoveryCodeUsed, "recovery_code_used"},
    {SecurityEventKind::kSignedOutEverywhere, "signed_out_everywhere"},
    {SecurityEventKind::kEmailChangeRequested, "email_change_requested"},
    {SecurityEventKind::kEmailChanged, "email_changed"},
    {SecurityEventKind::kNamesChanged, "names_changed"},
    {SecurityEventKind::kFailedSignIns, "failed_sign_ins"},
    {SecurityEventKind::kPasskeyAdded, "passkey_added"},
    {SecurityEventKind::kPasskeyRemoved, "passkey_removed"},
    {SecurityEventKind::kDataExported, "data_exported"},
    {SecurityEventKind::kAccountLocked, "account_locked"},
    {SecurityEventKind::kAccountUnlocked, "account_unlocked"},
    {SecurityEventKind::kSignedOutBySupport, "signed_out_by_support"},
    {SecurityEventKind::kTwoFactorOffBySupport, "two_factor_off_by_support"},
    {SecurityEventKind::kAccountDeletedBySupport, "account_deleted_by_support"},
    {SecurityEventKind::kDataExportedBySupport, "data_exported_by_support"},
}};
static_assert(kNames.size() == kSecurityEventKinds, "every kind has its name");

// The event is stored; with mail on ($7) and an address to mail, the
// account's notice row decides: room in the hour queues the notice (and
// keeps the held-back count for it to tell), no room counts one more held
// back. After the update `held_back` is 0 exactly when the notice is queued.
// An account's first sign-in ever is not mailed: no sign-in event since it
// was created, which the table can tell only while its creation is within the
// days events are kept (an older account counts as having signed in).
constexpr std::string_view kRecord =
    "WITH account AS ("
    " SELECT id, email, username, $7 AND email <> '' AND NOT ($2 = 'new_browser_sign_in'"
    "  AND created > now() - make_interval(days => $8) AND NOT EXISTS (SELECT 1 FROM security_events e"
    "   WHERE e.account_id = accounts.id AND e.kind = 'new_browser_sign_in')) AS notify"
    " FROM accounts WHERE id = $1),"
    " event AS ("
    " INSERT INTO security_events (account_id, kind, address, browser, detail)"
    " SELECT id, $2, $3, $4, $5 FROM account RETURNING account_id, at),"
    " notice AS ("
    " INSERT INTO security_notices AS n (account_id, mailed)"
    " SELECT account_id, ARRAY[now()] FROM event WHERE (SELECT notify FROM account)"
    " ON CONFLICT (account_id) DO UPDATE SET (mailed, held_back, told_held_back) = ("
    "  SELECT CASE WHEN r.room THEN r.recent || now() ELSE n.mailed END,"
    "   CASE WHEN r.room THEN 0 ELSE n.held_back + 1 END,"
    "   CASE WHEN r.room THEN n.held_back ELSE n.told_held_back END"
    "  FROM (SELECT count(*) < $6 AS room, coalesce(array_agg(t), '{}') AS recent"
    "   FROM unnest(n.mailed) t WHERE t > now() - interval '1 hour') r)"
    " RETURNING held_back, told_held_back) "
    "SELECT notice.held_back, event.at, account.email, account.username, coalesce(notice.told_held_back, 0)"
    " FROM event CROSS JOIN account LEFT JOIN notice ON true";

// A row comes back only when failures_noted was inserted or renewed. With the rule of 5 failures
// in 15 minutes and no notice row yet, the fifth failure inserts one and returns 5; a sixth a
// minute later meets a stamp too young to renew and returns nothing. Calls at once conflict on
// that row, so only one of them gets through.
constexpr std::string_view kNoteFailures =
    "WITH failures AS (SELECT count(*) AS n FROM login_failures"
    "  WHERE username = $1 AND at > now() - make_interval(secs => $3)) "
    "INSERT INTO security_notices AS n (account_id, failures_noted)"
    " SELECT id, now() FROM accounts, failures WHERE username = $1 AND failures.n >= $2"
    " ON CONFLICT (account_id) DO UPDATE SET failures_noted = now()"
    " WHERE n.failures_noted <= now() - make_interval(secs => $3)"
    " RETURNING account_id, (SELECT failures.n FROM failures)";

constexpr std::string_view kNewest =
    "SELECT kind, at, address, browser, detail FROM security_events WHERE account_id = $1"
    " ORDER BY at DESC, id DESC LIMIT $2";

constexpr std::string_view kDeleteExpired =
    "DELETE FROM security_events WHERE at < now() - make_interval(days => $1)";

}  // namespace

std::string_view KindName(SecurityEventKind kind) {
  for (const auto& [k, name] : kNames)
    if (k == kind) return name;
  return "unknown";
}

std::optional<SecurityEventKind> KindFromName(std::string_view name) {
  for (const auto& [kind, n] : kNames)
    if (n == name) return kind;
  return std::nullopt;
}

const std::vector<SecurityEventKind>& AllKinds() {
  // Built once, on the first call, even when threads arrive together; later calls hand out the
  // same vector.
  static const std::vector<SecurityEventKind> kinds = [] {
    std::vector<SecurityEventKind> out;
    for (const auto& entry : kNames) out.push_back(entry.first);
    return out;
  }();
  return kinds;
}

// With the cap of 10 and none held back before, ten notices within the hour leave no room, so the
// next event gets held_back 1 and is kHeldBack. Once one stamp is over an hour old, nine remain:
// the following event finds room, gets held_back 0 and told_held_back 1, and is kQueue with
// e.held_back 1. A missing account stores nothing and gives no row, which comes back as an error.
Awaitable<err::Result<RecordedEvent>> SecurityEvents::Record(std::int32_t account, SecurityEventKind kind,
                                                             const EventOrigin& origin,
                                                             std::string_view detail, bool mail_on) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  RecordedEvent e;
  std::optional<std::int32_t> held_back;  // after the notice row's update; none when not mailed
  // All parts of the WITH see the tables as they were before the statement, so the sign-in being
  // stored does not count as an earlier one in the first-sign-in test.
  auto stored =
      co_await db.QueryRow(kRecord,
                           pg::Params(account, KindName(kind), origin.address, origin.browser, detail,
                                      kNoticesPerHour, mail_on, std::int64_t{kKept.count()}),
                           held_back, e.at, e.email, e.username, e.held_back);
  if (!stored) co_return Logged(stored.error());
  e.detail = detail;
  // Null is tested first: it is what the left join gives when no notice row was written, and it
  // must not be dereferenced. For kHeldBack, e.held_back still carries the number told by the
  // previous notice.
  e.notice = !held_back        ? NoticeOutcome::kNone
             : *held_back == 0 ? NoticeOutcome::kQueue
                               : NoticeOutcome::kHeldBack;
  co_return e;
}

Awaitable<err::Result<std::optional<RecordedEvent>>> SecurityEvents::RecordFailedSignIns(
    std::string_view username, const EventOrigin& origin, bool mail_on) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  std::int32_t account = 0;
  std::int64_t failures = 0;
  auto noted = co_await db.QueryRow(
      kNoteFailures,
      pg::Params(username, kFailedSignInsRule.failures, std::int64_t{kFailedSignInsRule.length.count()}),
      account, failures);
  // No row covers an unknown username, too few failures and a report already made within the
  // window; none of these is an error.
  if (!noted && noted.error() == pg::ErrNoRows) co_return std::optional<RecordedEvent>();
  if (!noted) co_return Logged(noted.error());
  const std::string detail =
      std::to_string(failures) + " failed sign-ins within " +
      std::to_string(std::chrono::duration_cast<std::chrono::minutes>(kFailedSignInsRule.length).count()) +
      " minutes";
  // Record takes detail as a view, so the string has to live until the await ends, as a local of
  // this coroutine does. Record logs its own failures, so the error below is passed on without
  // Logged.
  auto recorded = co_await Record(account, SecurityEventKind::kFailedSignIns, origin, detail, mail_on);
  if (!recorded) co_return err::Fail(recorded.error());
  co_return std::optional<RecordedEvent>(std::move(*recorded));
}

Awaitable<err::Result<std::vector<SecurityEvent>>> SecurityEvents::Newest(std::int32_t account) const {
  auto newest = co_await Newest(account, kListed);
  co_return newest;
}

// The limit applies in SQL, before unknown kinds are dropped: with a limit of 20 and 2 unknown
// kinds among the rows, 18 events come back even if older ones exist.
Awaitable<err::Result<std::vector<SecurityEvent>>> SecurityEvents::Newest(std::int32_t account,
                                                                          int limit) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto rows = co_await db.Query(kNewest, pg::Params(account, limit));
  if (!rows) co_return err::Fail(rows.error());
  std::vector<SecurityEvent> out;
  for (int row = 0; row < rows->RowCount(); ++row) {
    std::string kind;
    SecurityEvent e;
    if (auto read = rows->Scan(row, kind, e.at, e.address, e.browser, e.detail); !read)
      co_return err::Fail(read.error());
    auto known = KindFromName(kind);
    if (!known) continue;  // written by a newer build
    e.kind = *known;
    out.push_back(std::move(e));
  }
  co_return out;
}

// Events outlast the 90 days until this is called. Finding none to delete is a success that
// returns 0.
Awaitable<err::Result<std::int64_t>> SecurityEvents::DeleteExpired() const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto deleted = co_await db.Exec(kDeleteExpired, pg::Params(std::int64_t{kKept.count()}));
  if (!deleted) co_return Logged(deleted.error());
  co_return *deleted;
}

}  // namespace store

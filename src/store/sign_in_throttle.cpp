/*
 * Decides from rows of recent events in PostgreSQL whether a login, a password check or a reset
 * request must wait, and for how long. Each limit looks up the event that fills its window; if
 * there is none, there is room. For logins and password checks the refusal query only reads, so
 * the caller has to record a failure or clear the count afterwards, while a reset request is
 * checked and counted in one statement. DeleteExpired removes rows that have left the longest
 * window. Failures of the plain refusal and count reads are returned without being logged here.
 */
#include "store/sign_in_throttle.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>

#include "store/errors.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

// Each limit reads the newest `events` rows of its window: when there are
// that many, the oldest of them says when the window has room again
// ($n: events, $n+1: seconds).
constexpr std::string_view kLoginRefused =
    "SELECT"
    " (SELECT ceil(extract(epoch FROM at - now()) + $5::int8)::int8 FROM login_failures"
    "   WHERE username = $1 AND address = $2 AND at > now() - make_interval(secs => $5::int8)"
    "   ORDER BY at DESC OFFSET $4::int8 - 1 LIMIT 1),"
    " (SELECT ceil(extract(epoch FROM at - now()) + $7::int8)::int8 FROM login_failures"
    "   WHERE address = $2 AND at > now() - make_interval(secs => $7::int8)"
    "   ORDER BY at DESC OFFSET $6::int8 - 1 LIMIT 1),"
    " (SELECT ceil(extract(epoch FROM at - now()) + $9::int8)::int8 FROM login_failures"
    "   WHERE username = $1 AND at > now() - make_interval(secs => $9::int8)"
    "   ORDER BY at DESC OFFSET $8::int8 - 1 LIMIT 1),"
    " EXISTS (SELECT 1 FROM accounts WHERE id = $3 AND username = $1 AND session_generation = $10)";
// One row feeds all three login windows, since each of them filters this table by name, address or
// both. The time is not sent.
constexpr std::string_view kRecordLoginFailure =
    "INSERT INTO login_failures (username, address) VALUES ($1, $2)";
// Deleting the pair's rows also lowers the counts of the address and of the name. Failures of the
// same name from other addresses stay.
constexpr std::string_view kClearLoginFailures =
    "DELETE FROM login_failures WHERE username = $1 AND address = $2";

// With 5 events in 900 seconds, OFFSET 4 picks the fifth newest failure. If that one is 600
// seconds old, the result is -600 + 900 = 300 seconds; with four failures or fewer there is no row
// at all.
constexpr std::string_view kPasswordCheckRefused =
    "SELECT ceil(extract(epoch FROM at - now()) + $3::int8)::int8 FROM password_check_failures"
    " WHERE account_id = $1 AND at > now() - make_interval(secs => $3::int8)"
    " ORDER BY at DESC OFFSET $2::int8 - 1 LIMIT 1";
// Only the account is stored, so failures from different browsers of one account add up in the
// same window.
constexpr std::string_view kRecordPasswordCheckFailure =
    "INSERT INTO password_check_failures (account_id) VALUES ($1)";
constexpr std::string_view kClearPasswordCheckFailures =
    "DELETE FROM password_check_failures WHERE account_id = $1";

// The request is counted only when the window has room, in the same statement.
constexpr std::string_view kTakeResetRequest =
    "WITH full_window AS ("
    " SELECT ceil(extract(epoch FROM at - now()) + $3::int8)::int8 AS wait FROM reset_requests"
    "  WHERE address = $1 AND at > now() - make_interval(secs => $3::int8)"
    "  ORDER BY at DESC OFFSET $2::int8 - 1 LIMIT 1),"
    " taken AS (INSERT INTO reset_requests (address) SELECT $1 WHERE NOT EXISTS (SELECT 1 FROM full_window))"
    " SELECT (SELECT wait FROM full_window)";

// PostgreSQL runs the deletes in the WITH list to the end although nothing reads them. The
// comparison is the exact opposite of the one the windows use, so a row that still counts in a
// window of this length is kept.
constexpr std::string_view kDeleteExpired =
    "WITH a AS (DELETE FROM login_failures WHERE at <= now() - make_interval(secs => $1::int8)),"
    " b AS (DELETE FROM password_check_failures WHERE at <= now() - make_interval(secs => $1::int8))"
    " DELETE FROM reset_requests WHERE at <= now() - make_interval(secs => $1::int8)";
// This has to be a statement of its own: inside kDeleteExpired the counts would see the snapshot
// from before the deletes.
constexpr std::string_view kCountRows =
    "SELECT (SELECT count(*) FROM login_failures), (SELECT count(*) FROM password_check_failures),"
    " (SELECT count(*) FROM reset_requests)";

std::int64_t Seconds(std::chrono::seconds s) { return s.count(); }

// NULL from a query means the window has room and becomes nullopt. The lower bound of 1 keeps a
// refusal from ever carrying a wait of zero.
std::optional<std::chrono::seconds> Wait(const std::optional<std::int64_t>& seconds) {
  if (!seconds) return std::nullopt;
  return std::chrono::seconds(std::max<std::int64_t>(1, *seconds));
}

// Uses the same filter as the per-name limit but counts every row, so the result can go past the
// number at which that limit starts to refuse.
constexpr std::string_view kLoginFailuresOf =
    "SELECT count(*) FROM login_failures WHERE username = $1 AND at > now() - make_interval(secs => "
    "$2::int8)";

}  // namespace

Awaitable<err::Result<std::optional<LoginRefusal>>> SignInThrottle::LoginRefused(
    std::string_view username, std::string_view address, std::int32_t known_account,
    std::int32_t known_generation) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  std::optional<std::int64_t> pair, by_address, by_name;
  bool known = false;
  // The parameters follow the numbering in kLoginRefused: $4 to $9 are the events and seconds of
  // the three windows in the order pair, address, name, and $10 is the generation. Each answer is
  // a subquery, so one row comes back even when no limit is reached.
  auto read = co_await db.QueryRow(
      kLoginRefused,
      pg::Params(username, address, known_account, kNameAndAddressWindow.events,
                 Seconds(kNameAndAddressWindow.length), kAddressWindow.events, Seconds(kAddressWindow.length),
                 kNameWindow.events, Seconds(kNameWindow.length), known_generation),
      pair, by_address, by_name, known);
  if (!read) co_return err::Fail(read.error());
  std::optional<LoginRefusal> refusal;
  auto consider = [&refusal](LoginRule rule, const std::optional<std::int64_t>& seconds) {
    const auto wait = Wait(seconds);
    // Keeps the longest wait; on a tie the rule considered first stays. With 300 seconds for the
    // pair and 1200 for the address, the refusal is kAddress with 1200, but for a known browser it
    // is kNameAndAddress with 300.
    if (wait && (!refusal || *wait > refusal->wait)) refusal = LoginRefusal{rule, *wait};
  };
  consider(LoginRule::kNameAndAddress, pair);
  // A browser that signed into this account before is not held up by failures others caused at its
  // address or against its name. The pair rule above still binds it, so its own wrong passwords
  // count.
  if (!known) {
    consider(LoginRule::kAddress, by_address);
    consider(LoginRule::kName, by_name);
  }
  co_return refusal;
}

Awaitable<err::Result<void>> SignInThrottle::RecordLoginFailure(std::string_view username,
                                                                std::string_view address) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto stored = co_await db.Exec(kRecordLoginFailure, pg::Params(username, address));
  if (!stored) co_return Logged(stored.error());
  co_return err::Ok();
}

Awaitable<err::Result<void>> SignInThrottle::ClearLoginFailures(std::string_view username,
                                                                std::string_view address) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto cleared = co_await db.Exec(kClearLoginFailures, pg::Params(username, address));
  if (!cleared) co_return Logged(cleared.error());
  co_return err::Ok();
}

Awaitable<err::Result<std::optional<std::chrono::seconds>>> SignInThrottle::PasswordCheckRefused(
    std::int32_t account) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  // Query is used rather than QueryRow because an empty result is the normal answer here and means
  // the check may run.
  auto rows = co_await db.Query(kPasswordCheckRefused, pg::Params(account, kPasswordCheckWindow.events,
                                                                  Seconds(kPasswordCheckWindow.length)));
  if (!rows) co_return err::Fail(rows.error());
  if (rows->RowCount() == 0) co_return std::optional<std::chrono::seconds>();
  std::optional<std::int64_t> seconds;
  if (auto scanned = rows->Scan(0, seconds); !scanned) co_return err::Fail(scanned.error());
  co_return Wait(seconds);
}

Awaitable<err::Result<void>> SignInThrottle::RecordPasswordCheckFailure(std::int32_t account) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto stored = co_await db.Exec(kRecordPasswordCheckFailure, pg::Params(account));
  if (!stored) co_return Logged(stored.error());
  co_return err::Ok();
}

Awaitable<err::Result<void>> SignInThrottle::ClearPasswordCheckFailures(std::int32_t account) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto cleared = co_await db.Exec(kClearPasswordCheckFailures, pg::Params(account));
  if (!cleared) co_return Logged(cleared.error());
  co_return err::Ok();
}

Awaitable<err::Result<std::optional<std::chrono::seconds>>> SignInThrottle::TakeResetRequest(
    std::string_view address) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  std::optional<std::int64_t> seconds;
  // Both outcomes return exactly one row, holding either NULL or the wait. If the tenth newest
  // request is 50 minutes old, the wait is 600 seconds and no row is added, so repeated refused
  // requests do not prolong it.
  auto taken = co_await db.QueryRow(
      kTakeResetRequest, pg::Params(address, kResetRequestWindow.events, Seconds(kResetRequestWindow.length)),
      seconds);
  // Logged, unlike the other refusal checks, because this statement also writes.
  if (!taken) co_return Logged(taken.error());
  co_return Wait(seconds);
}

Awaitable<err::Result<ThrottleRows>> SignInThrottle::DeleteExpired() const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  // kLongestWindow must be no shorter than any window above; otherwise rows that still count would
  // be deleted and a limit would open early.
  if (auto deleted = co_await db.Exec(kDeleteExpired, pg::Params(Seconds(kLongestWindow))); !deleted)
    co_return Logged(deleted.error());
  ThrottleRows rows;
  // The row count of the delete covers only its last table, so the totals are read separately.
  // They include rows added since the delete.
  auto counted = co_await db.QueryRow(kCountRows, pg::Params(), rows.login_failures,
                                      rows.password_check_failures, rows.reset_requests);
  if (!counted) co_return Logged(counted.error());
  co_return rows;
}

Awaitable<err::Result<std::int64_t>> SignInThrottle::LoginFailuresOf(std::string_view username) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  std::int64_t failures = 0;
  auto read = co_await db.QueryRow(kLoginFailuresOf,
                                   pg::Params(username, std::int64_t{kNameWindow.length.count()}), failures);
  if (!read) co_return err::Fail(read.error());
  co_return failures;
}

}  // namespace store

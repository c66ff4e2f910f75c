/*
 * Runs the SQL behind an account's second factor, one statement per call except for a refused code
 * attempt, which asks a second one for the reason. Each method takes the pool of the executor its
 * coroutine runs on, binds parameters by position, and reads the outcome from the affected-row
 * count or the returned row. The conditions and limits sit in the statements' WHERE clauses rather
 * than in C++, so that the database's row locks settle requests made at the same time. A code
 * attempt is counted before the code is checked, and a right code clears the failures afterwards.
 */
#include "store/two_factor.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <optional>

#include "store/errors.hpp"
#include "store/session_queries.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

// Comparing a null pending_since gives null, which coalesce turns into false, so an account with
// no waiting secret reads as not fresh. The time test is the exact opposite of the one in
// kSetPending (> here, <= there): at a given moment, a secret is either shown again or
// replaceable, never both.
constexpr std::string_view kGet =
    "SELECT enabled, coalesce(secret, ''), coalesce(pending, ''),"
    " coalesce(pending_since > now() - make_interval(secs => $2::int8), false), last_step,"
    " (SELECT count(*) FROM recovery_codes WHERE account_id = $1), codes_tried"
    " FROM two_factor WHERE account_id = $1";
// When the conflict clause's WHERE fails, no row is written and the count is 0, which SetPending
// returns as false. With a life of 10 minutes, a secret made 4 minutes ago stays and one made 11
// minutes ago is replaced.
constexpr std::string_view kSetPending =
    "INSERT INTO two_factor (account_id, pending, pending_since) VALUES ($1, $2, now())"
    " ON CONFLICT (account_id) DO UPDATE SET pending = $2, pending_since = now()"
    " WHERE NOT two_factor.enabled AND (two_factor.pending_since IS NULL"
    "  OR two_factor.pending_since <= now() - make_interval(secs => $3::int8))";
// An UPDATE of one row: attempts at the same time wait for each other's
// row lock, and each then checks the limits against the row as the one
// before it left it ($2: failures, $3: window in seconds, $4: codes_tried
// when the sign-in began, $5: its bound).
constexpr std::string_view kTakeCodeAttempt =
    "UPDATE two_factor SET codes_tried = codes_tried + 1, code_failures ="
    " ARRAY(SELECT t FROM unnest(code_failures) t WHERE t > now() - make_interval(secs => $3::int8)) || now()"
    " WHERE account_id = $1 AND codes_tried - $4::int8 < $5::int8"
    " AND (SELECT count(*) FROM unnest(code_failures) t WHERE t > now() - make_interval(secs => $3::int8))"
    "  < $2::int8"
    " RETURNING codes_tried - $4::int8";
// Why an attempt was not taken: when the account's window has room again
// (the oldest of its newest failures), and whether the sign-in is over.
constexpr std::string_view kWhyNotTaken =
    "SELECT (SELECT ceil(extract(epoch FROM t - now()) + $3::int8)::int8 FROM unnest(code_failures) t"
    "   WHERE t > now() - make_interval(secs => $3::int8) ORDER BY t DESC OFFSET $2::int8 - 1 LIMIT 1),"
    " codes_tried - $4::int8 >= $5::int8"
    " FROM two_factor WHERE account_id = $1";
// Leaves codes_tried alone: a sign-in measures its attempts as the difference from the value it
// began with, and setting the counter back would hand a sign-in under way more attempts than its
// bound.
constexpr std::string_view kClearCodeFailures =
    "UPDATE two_factor SET code_failures = '{}' WHERE account_id = $1";
// The statement's parts see the rows as they were before it: the old codes
// are deleted and the new ones inserted without touching each other.
const std::string kEnable =
    "WITH turned_on AS ("
    " UPDATE two_factor SET enabled = true, secret = pending, pending = NULL, pending_since = NULL,"
    " last_step = $3, code_failures = '{}'"
    " WHERE account_id = $1 AND pending = $2 AND NOT enabled RETURNING account_id),"
    " old_codes AS (DELETE FROM recovery_codes WHERE account_id IN (SELECT account_id FROM turned_on)),"
    " new_codes AS (INSERT INTO recovery_codes (account_id, code_hash)"
    "  SELECT account_id, unnest($4::text[]) FROM turned_on), " +
    DeleteSessionsOf("(SELECT account_id FROM turned_on)", "$5::text") +
    " UPDATE accounts SET session_generation = session_generation + 1"
    " WHERE id IN (SELECT account_id FROM turned_on) RETURNING session_generation";
// The strict comparison lets a step be taken once: after step 100, both 99 and 100 match no row
// and 101 does. Of two requests with the same step, the second waits for the row lock and then
// finds last_step already moved.
constexpr std::string_view kTakeStep =
    "UPDATE two_factor SET last_step = $2 WHERE account_id = $1 AND enabled AND last_step < $2";
// The delete is check and use in one, so two requests with the same code cannot both see a count
// of 1.
constexpr std::string_view kTakeRecoveryCode =
    "DELETE FROM recovery_codes WHERE account_id = $1 AND code_hash = $2";
// The affected-row count is that of the final INSERT, not of the delete before it, so the caller
// must pass at least one hash for a result of true to mean that two-factor sign-in is on.
constexpr std::string_view kReplaceRecoveryCodes =
    "WITH account AS (SELECT account_id FROM two_factor WHERE account_id = $1 AND enabled),"
    " old_codes AS (DELETE FROM recovery_codes WHERE account_id IN (SELECT account_id FROM account)) "
    "INSERT INTO recovery_codes (account_id, code_hash) SELECT account_id, unnest($2::text[]) FROM account";
// The whole row goes, not just the enabled flag, so Get then answers with the zero state and a
// later SetPending inserts a new row.
constexpr std::string_view kDisable =
    "WITH codes AS (DELETE FROM recovery_codes WHERE account_id = $1) "
    "DELETE FROM two_factor WHERE account_id = $1";

// A text[] literal of hashes. Hashes are hexadecimal, so nothing needs quoting.
std::string ArrayOf(std::span<const std::string> hashes) {
  std::string out = "{";
  // A size above 1 means that something already follows the brace, so the comma goes only between
  // hashes: "ab" and "cd" give {ab,cd}, and an empty span gives {}.
  for (const std::string& h : hashes) out += (out.size() > 1 ? "," : "") + h;
  return out + "}";
}

}  // namespace

Awaitable<err::Result<TwoFactorState>> TwoFactor::Get(std::int32_t account) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  TwoFactorState s;
  auto read =
      co_await db.QueryRow(kGet, pg::Params(account, kPendingLife.count()), s.enabled, s.secret, s.pending,
                           s.pending_fresh, s.last_step, s.recovery_codes_left, s.codes_tried);
  if (!read && read.error() == pg::ErrNoRows) co_return TwoFactorState{};
  if (!read) co_return err::Fail(read.error());
  co_return s;
}

Awaitable<err::Result<bool>> TwoFactor::SetPending(std::int32_t account, std::string_view sealed) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto stored = co_await db.Exec(kSetPending, pg::Params(account, sealed, kPendingLife.count()));
  if (!stored) co_return Logged(stored.error());
  co_return *stored == 1;
}

// The UPDATE of two_factor decides everything: if pending differs or the factor is already on,
// turned_on is empty, the other parts find no account to act on, and the missing row comes back as
// nullopt rather than as an error.
Awaitable<err::Result<std::optional<std::int32_t>>> TwoFactor::Enable(
    std::int32_t account, std::string_view pending, std::int64_t step,
    std::span<const std::string> code_hashes, std::optional<std::string_view> kept) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  std::int32_t generation = 0;
  auto turned_on = co_await db.QueryRow(
      kEnable, pg::Params(account, pending, step, ArrayOf(code_hashes), SessionHashParam(kept)), generation);
  if (!turned_on && turned_on.error() == pg::ErrNoRows) co_return std::optional<std::int32_t>();
  if (!turned_on) co_return Logged(turned_on.error());
  co_return generation;
}

Awaitable<err::Result<bool>> TwoFactor::TakeStep(std::int32_t account, std::int64_t step) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto taken = co_await db.Exec(kTakeStep, pg::Params(account, step));
  if (!taken) co_return Logged(taken.error());
  co_return *taken == 1;
}

Awaitable<err::Result<bool>> TwoFactor::TakeRecoveryCode(std::int32_t account,
                                                         std::string_view code_hash) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto taken = co_await db.Exec(kTakeRecoveryCode, pg::Params(account, code_hash));
  if (!taken) co_return Logged(taken.error());
  co_return *taken == 1;
}

Awaitable<err::Result<bool>> TwoFactor::ReplaceRecoveryCodes(std::int32_t account,
                                                             std::span<const std::string> code_hashes) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto replaced = co_await db.Exec(kReplaceRecoveryCodes, pg::Params(account, ArrayOf(code_hashes)));
  if (!replaced) co_return Logged(replaced.error());
  co_return *replaced > 0;
}

Awaitable<err::Result<CodeAttempt>> TwoFactor::TakeCodeAttempt(std::int32_t account,
                                                               std::int64_t tried_before,
                                                               std::int64_t per_sign_in) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  // Both statements number their parameters alike, so one set serves them; a change to the order
  // must be made in both.
  const auto params = pg::Params(account, kCodeFailures, kCodeWindow.count(), tried_before, per_sign_in);
  CodeAttempt attempt;
  // The bound is tested as a difference because adding kAnyAttempts, the largest int64, to
  // tried_before could overflow. For example, with tried_before 7, per_sign_in 5 and codes_tried
  // 11, 4 < 5 passes and the returned value is 12 - 7 = 5; the next attempt fails on 5 < 5.
  auto taken = co_await db.QueryRow(kTakeCodeAttempt, params, attempt.tried_in_sign_in);
  if (taken) co_return attempt;
  if (taken.error() != pg::ErrNoRows) co_return Logged(taken.error());
  // Stays empty when fewer than kCodeFailures failures lie in the window. With failures 14, 12, 9,
  // 5 and 1 minutes ago, the fifth newest is the one from 14 minutes ago, so the wait is 900 - 840
  // = 60 seconds.
  std::optional<std::int64_t> wait;
  bool sign_in_over = false;
  auto why = co_await db.QueryRow(kWhyNotTaken, params, wait, sign_in_over);
  // No row in either statement means the account has no two-factor state; the default CodeAttempt
  // has the outcome kTaken.
  if (!why && why.error() == pg::ErrNoRows) co_return CodeAttempt{};
  if (!why) co_return Logged(why.error());
  // When both limits are reached, the account's limit is reported, since only that answer carries
  // a wait.
  if (sign_in_over && !wait) co_return CodeAttempt{.outcome = CodeAttempt::Outcome::kSignInOver};
  // A window that emptied between the two statements still refused this attempt.
  co_return CodeAttempt{.outcome = CodeAttempt::Outcome::kAccountLimit,
                        .wait = std::chrono::seconds(std::max<std::int64_t>(1, wait.value_or(1)))};
}

Awaitable<err::Result<void>> TwoFactor::ClearCodeFailures(std::int32_t account) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto cleared = co_await db.Exec(kClearCodeFailures, pg::Params(account));
  if (!cleared) co_return Logged(cleared.error());
  co_return err::Ok();
}

Awaitable<err::Result<void>> TwoFactor::Disable(std::int32_t account) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto gone = co_await db.Exec(kDisable, pg::Params(account));
  if (!gone) co_return Logged(gone.error());
  co_return err::Ok();
}

}  // namespace store

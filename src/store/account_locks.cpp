#include "store/account_locks.hpp"

#include <boost/asio/this_coro.hpp>

#include "store/errors.hpp"
#include "store/session_queries.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

const std::string kLock = "WITH " + DeleteSessionsOf("$1", "NULL") +
                          " UPDATE accounts SET locked_at = coalesce(locked_at, now()), locked_reason = $2,"
                          " locked_by = $3, session_generation = session_generation + 1 WHERE id = $1";
// The old lock's time tells whether there was one.
constexpr std::string_view kUnlock =
    "UPDATE accounts a SET locked_at = NULL, locked_reason = '', locked_by = ''"
    " FROM (SELECT id, locked_at FROM accounts WHERE id = $1 FOR UPDATE) old"
    " WHERE a.id = old.id RETURNING old.locked_at IS NOT NULL";
constexpr std::string_view kLockOf =
    "SELECT locked_at, locked_reason, locked_by FROM accounts WHERE id = $1 AND locked_at IS NOT NULL";

}  // namespace

Awaitable<err::Result<void>> AccountLocks::Lock(std::int32_t account, std::string_view reason,
                                                std::string_view by) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto locked = co_await db.Exec(kLock, pg::Params(account, reason, by));
  if (!locked) co_return Logged(locked.error());
  if (*locked == 0) co_return err::Fail(pg::ErrNoRows);
  co_return err::Ok();
}

Awaitable<err::Result<bool>> AccountLocks::Unlock(std::int32_t account) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  bool was_locked = false;
  auto unlocked = co_await db.QueryRow(kUnlock, pg::Params(account), was_locked);
  if (!unlocked && unlocked.error() == pg::ErrNoRows) co_return err::Fail(pg::ErrNoRows);
  if (!unlocked) co_return Logged(unlocked.error());
  co_return was_locked;
}

Awaitable<err::Result<std::optional<AccountLock>>> AccountLocks::LockOf(std::int32_t account) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  AccountLock lock;
  auto read = co_await db.QueryRow(kLockOf, pg::Params(account), lock.at, lock.reason, lock.by);
  if (!read && read.error() == pg::ErrNoRows) co_return std::optional<AccountLock>();
  if (!read) co_return err::Fail(read.error());
  co_return std::optional<AccountLock>(std::move(lock));
}

}  // namespace store

/*
 * Creates, refreshes, lists and deletes the rows of signed-in browsers, with one SQL statement per
 * operation. A request proves itself by the id, which is hashed before it is sent; a request about
 * another session names that session by its handle instead. The statements that act on one session
 * also match the account, so an id or handle of another account's session changes nothing. Listing
 * and cleanup share the condition LiveSession builds, which keeps the two in step. pools must be
 * set before the first call.
 */
#include "store/sessions.hpp"

#include <boost/asio/this_coro.hpp>

#include "crypto/base64.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "store/errors.hpp"
#include "store/session_queries.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

// 16 bytes are 128 bits; at 6 bits a character, base64 without padding needs 22 characters.
constexpr size_t kSessionIDBytes = 16;

// Every way of signing in ends here, so this is where a locked account is
// refused: no row for it (nor for one deleted meanwhile).
constexpr std::string_view kBegin =
    "INSERT INTO sessions (id_hash, account_id, address, browser)"
    " SELECT decode($1, 'hex'), id, $3, $4 FROM accounts WHERE id = $2 AND locked_at IS NULL";
constexpr std::string_view kEnd =
    "DELETE FROM sessions WHERE id_hash = decode($1, 'hex') AND account_id = $2";
// The age condition is in the statement itself, so parallel requests need no read beforehand. With
// a last use of 12:00, a request at 12:04 matches no row and one at 12:05 writes.
const std::string kTouch =
    "UPDATE sessions SET last_used = now() WHERE id_hash = decode($1, 'hex') AND account_id = $2"
    " AND last_used <= now() - make_interval(mins => " +
    std::to_string(kLastUseEvery.count()) + ")";
constexpr std::string_view kEndByHandle = "DELETE FROM sessions WHERE handle = $1::uuid AND account_id = $2";
const std::string kList =
    "SELECT handle, began, last_used, address, browser FROM sessions s"
    " WHERE account_id = $1 AND " +
    LiveSession("s") + " ORDER BY last_used DESC LIMIT " + std::to_string(kListedSessions);
// The negation of the condition kList uses: a row goes once either limit is passed, so a session
// used today is still deleted 180 days after it began.
const std::string kDeleteExpired = "DELETE FROM sessions WHERE NOT (" + LiveSession("sessions") + ")";

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string SessionIDHash(std::string_view id) { return crypto::EncodeHex(crypto::Sha256(id)); }

// Malformed text must stop here, because the ::uuid cast in kEndByHandle would turn it into a
// database error instead of a plain false.
bool IsSessionHandle(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !IsHexDigit(text[i])) return false;
  }
  return true;
}

Awaitable<err::Result<std::string>> Sessions::Begin(std::int32_t account, std::string_view address,
                                                    std::string_view browser) const {
  auto bytes = crypto::RandomBytes(kSessionIDBytes);
  if (!bytes) co_return Logged(bytes.error());
  std::string id = crypto::EncodeBase64UrlNoPad(*bytes);
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  // The insert names no handle and no times, so those come from the database. Only the hash is
  // sent; the id itself survives solely in the return value.
  auto stored = co_await db.Exec(kBegin, pg::Params(SessionIDHash(id), account, address, browser));
  if (!stored) co_return Logged(stored.error());
  if (*stored == 0) co_return err::Fail(ErrAccountLocked);
  co_return id;
}

Awaitable<err::Result<void>> Sessions::Touch(std::int32_t account, std::string_view id) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  // The row count is not looked at: zero rows is the usual result when the last use is recent.
  if (auto touched = co_await db.Exec(kTouch, pg::Params(SessionIDHash(id), account)); !touched)
    co_return Logged(touched.error());
  co_return err::Ok();
}

Awaitable<err::Result<void>> Sessions::End(std::int32_t account, std::string_view id) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  if (auto ended = co_await db.Exec(kEnd, pg::Params(SessionIDHash(id), account)); !ended)
    co_return Logged(ended.error());
  co_return err::Ok();
}

Awaitable<err::Result<bool>> Sessions::EndByHandle(std::int32_t account, std::string_view handle) const {
  if (!IsSessionHandle(handle)) co_return false;
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto ended = co_await db.Exec(kEndByHandle, pg::Params(handle, account));
  if (!ended) co_return Logged(ended.error());
  co_return *ended == 1;
}

Awaitable<err::Result<std::vector<SessionRow>>> Sessions::List(std::int32_t account) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto rows = co_await db.Query(kList, pg::Params(account));
  if (!rows) co_return err::Fail(rows.error());
  std::vector<SessionRow> out(rows->RowCount());
  for (int row = 0; row < rows->RowCount(); ++row) {
    // Scan fills the fields in the column order of kList, so the two must change together. Current
    // is not read here and stays false until a caller sets it.
    SessionRow& s = out[row];
    if (auto read = rows->Scan(row, s.Handle, s.Began, s.LastUsed, s.Address, s.Browser); !read)
      co_return err::Fail(read.error());
  }
  co_return out;
}

Awaitable<err::Result<std::int64_t>> Sessions::DeleteExpired() const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto deleted = co_await db.Exec(kDeleteExpired, pg::Params());
  if (!deleted) co_return Logged(deleted.error());
  co_return *deleted;
}

}  // namespace store

/*
 * Runs one PostgreSQL statement per operation on passkeys and on the accounts' user handles. Each
 * method takes the pool of the executor it runs on, so pools must be set before the first call.
 * Byte fields go through EncodeHex on the way in and Unhex on the way out. The sign_count that
 * Find reads is what RecordUse expects back as seen_count. Errors of write statements pass through
 * Logged, except a plain miss, and errors of reads are handed on as they are.
 */
#include "store/passkeys.hpp"

#include <boost/asio/this_coro.hpp>

#include "crypto/hex.hpp"
#include "store/errors.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

// Bytes travel as hex text: the pool sends and reads text only.
constexpr std::string_view kUserHandle =
    "INSERT INTO passkey_users (account_id, user_handle) VALUES ($1, decode($2, 'hex'))"
    " ON CONFLICT (account_id) DO UPDATE SET account_id = EXCLUDED.account_id"
    " RETURNING encode(user_handle, 'hex')";

constexpr std::string_view kAdd =
    "INSERT INTO passkeys (account_id, credential_id, public_key, sign_count, transports, name)"
    " VALUES ($1, decode($2, 'hex'), decode($3, 'hex'), $4, $5, $6) RETURNING id";

constexpr std::string_view kList =
    "SELECT id, name, created, last_used FROM passkeys WHERE account_id = $1 ORDER BY created, id";

constexpr std::string_view kCredentialIds =
    "SELECT encode(credential_id, 'hex') FROM passkeys WHERE account_id = $1 ORDER BY id";

// The join on passkey_users is a left one because an account may have no handle row. The passkey
// is still found then, and coalesce turns the NULL into empty text that fits a plain std::string.
constexpr std::string_view kFind =
    "SELECT p.id, p.account_id, encode(p.public_key, 'hex'), p.sign_count,"
    " coalesce(encode(u.user_handle, 'hex'), ''), a.username, a.session_generation"
    " FROM passkeys p JOIN accounts a ON a.id = p.account_id"
    " LEFT JOIN passkey_users u ON u.account_id = p.account_id"
    " WHERE p.credential_id = decode($1, 'hex')";

// The count is compared and replaced in one statement. With 7 stored and two sign-ins that both
// saw 7, bringing 8 and 9, the first update writes 8; the second waits for the row lock, checks
// again, finds 8 and changes no row. When the new count equals the seen one, the row still matches
// and only last_used moves.
constexpr std::string_view kRecordUse =
    "UPDATE passkeys SET sign_count = $3, last_used = now() WHERE id = $1 AND sign_count = $2";

constexpr std::string_view kRename = "UPDATE passkeys SET name = $3 WHERE account_id = $1 AND id = $2";

constexpr std::string_view kRemove = "DELETE FROM passkeys WHERE account_id = $1 AND id = $2 RETURNING name";

// A failure here means the hex that the database itself encoded did not decode, so it is an
// internal error and not a caller's mistake.
err::Result<std::string> Unhex(const std::string& hex) {
  auto bytes = crypto::DecodeHex(hex);
  if (!bytes) return err::Fail(err::Code::kInternal, "passkeys: stored bytes: " + bytes.error().text());
  return bytes;
}

// Tells a failed statement from one that ran but matched no row: the first is logged, the second
// is an ordinary ErrNoRecord and is not.
err::Result<void> OneRow(const err::Result<std::int64_t>& changed) {
  if (!changed) return Logged(changed.error());
  if (*changed == 0) return err::Fail(ErrNoRecord);
  return err::Ok();
}

}  // namespace

// The conflict branch sets account_id to itself only so that RETURNING yields the existing row; DO
// NOTHING would return none. An account that has handle A and is offered B therefore gets A back,
// and B is dropped.
Awaitable<err::Result<std::string>> Passkeys::UserHandle(std::int32_t account,
                                                         std::string_view random_handle) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  std::string hex;
  auto made = co_await db.QueryRow(kUserHandle, pg::Params(account, crypto::EncodeHex(random_handle)), hex);
  if (!made) co_return Logged(made.error());
  co_return Unhex(hex);
}

Awaitable<err::Result<std::int64_t>> Passkeys::Add(std::int32_t account, const NewPasskey& passkey) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  std::int64_t id = 0;
  auto added = co_await db.QueryRow(
      kAdd,
      pg::Params(account, crypto::EncodeHex(passkey.credential_id), crypto::EncodeHex(passkey.public_key),
                 passkey.sign_count, passkey.transports, passkey.name),
      id);
  if (!added) co_return Logged(added.error());
  co_return id;
}

Awaitable<err::Result<std::vector<PasskeyListing>>> Passkeys::List(std::int32_t account) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto rows = co_await db.Query(kList, pg::Params(account));
  if (!rows) co_return err::Fail(rows.error());
  std::vector<PasskeyListing> out(rows->RowCount());
  for (int row = 0; row < rows->RowCount(); ++row) {
    PasskeyListing& p = out[row];
    if (auto read = rows->Scan(row, p.id, p.name, p.created, p.last_used); !read)
      co_return err::Fail(read.error());
  }
  co_return out;
}

Awaitable<err::Result<std::vector<std::string>>> Passkeys::CredentialIds(std::int32_t account) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto rows = co_await db.Query(kCredentialIds, pg::Params(account));
  if (!rows) co_return err::Fail(rows.error());
  std::vector<std::string> out;
  // One row that cannot be read or decoded fails the whole call, so a short list is not mistaken
  // for the full one.
  for (int row = 0; row < rows->RowCount(); ++row) {
    std::string hex;
    if (auto read = rows->Scan(row, hex); !read) co_return err::Fail(read.error());
    auto bytes = Unhex(hex);
    if (!bytes) co_return err::Fail(bytes.error());
    out.push_back(std::move(*bytes));
  }
  co_return out;
}

Awaitable<err::Result<PasskeyForSignIn>> Passkeys::Find(std::string_view credential_id) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  PasskeyForSignIn p;
  std::string key_hex, handle_hex;
  auto found = co_await db.QueryRow(kFind, pg::Params(crypto::EncodeHex(credential_id)), p.id, p.account,
                                    key_hex, p.sign_count, handle_hex, p.username, p.generation);
  if (!found) co_return err::Fail(found.error());
  auto key = Unhex(key_hex);
  if (!key) co_return err::Fail(key.error());
  auto handle = Unhex(handle_hex);
  if (!handle) co_return err::Fail(handle.error());
  p.public_key = std::move(*key);
  p.user_handle = std::move(*handle);
  co_return p;
}

Awaitable<err::Result<void>> Passkeys::RecordUse(std::int64_t id, std::int64_t seen_count,
                                                 std::int64_t new_count) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  // Both counts are std::int64_t, so swapping them would still compile: $2 is the count to find,
  // $3 the one to store.
  auto changed = co_await db.Exec(kRecordUse, pg::Params(id, seen_count, new_count));
  co_return OneRow(changed);
}

Awaitable<err::Result<void>> Passkeys::Rename(std::int32_t account, std::int64_t id,
                                              std::string_view name) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto changed = co_await db.Exec(kRename, pg::Params(account, id, name));
  co_return OneRow(changed);
}

Awaitable<err::Result<std::string>> Passkeys::Remove(std::int32_t account, std::int64_t id) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  std::string name;
  auto removed = co_await db.QueryRow(kRemove, pg::Params(account, id), name);
  // Tested before the general error so that a missing passkey is not logged as a failure. The name
  // comes from the DELETE itself, so no row means nothing was deleted.
  if (!removed && removed.error() == pg::ErrNoRows) co_return err::Fail(ErrNoRecord);
  if (!removed) co_return Logged(removed.error());
  co_return name;
}

}  // namespace store

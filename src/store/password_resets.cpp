#include "store/password_resets.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>

#include "crypto/base64.hpp"
#include "crypto/hex.hpp"
#include "crypto/password_hash.hpp"
#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "store/errors.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kTokenLength = 43;  // unpadded base64url of kTokenBytes

// The account row in password_reset_mails is claimed (or its stamp renewed
// once a minute has passed) in the same statement that stores the token, so
// that of two requests at once the conflict lets one through.
constexpr std::string_view kIssue =
    "WITH mailed AS ("
    " INSERT INTO password_reset_mails (account_id, sent) VALUES ($1, now())"
    " ON CONFLICT (account_id) DO UPDATE SET sent = now()"
    " WHERE password_reset_mails.sent <= now() - interval '1 minute'"
    " RETURNING account_id) "
    "INSERT INTO password_resets (token_hash, account_id, expires)"
    " SELECT decode($2, 'hex'), account_id, now() + interval '1 hour' FROM mailed";
constexpr std::string_view kWithdraw =
    "WITH gone AS (DELETE FROM password_resets WHERE token_hash = decode($1, 'hex') RETURNING account_id) "
    "DELETE FROM password_reset_mails WHERE account_id IN (SELECT account_id FROM gone)";
constexpr std::string_view kAccountOf =
    "SELECT account_id FROM password_resets WHERE token_hash = decode($1, 'hex') AND NOT used AND expires > "
    "now()";
// A second use of the token waits on the row lock of the first, then finds
// its rows used when it checks them again, closes nothing and stores nothing.
constexpr std::string_view kReset =
    "WITH closed AS ("
    " UPDATE password_resets SET used = true"
    " WHERE NOT used AND account_id = (SELECT account_id FROM password_resets"
    "  WHERE token_hash = decode($1, 'hex') AND NOT used AND expires > now())"
    " RETURNING token_hash, account_id) "
    "UPDATE accounts SET password = $2, session_generation = session_generation + 1"
    " WHERE id = (SELECT account_id FROM closed WHERE token_hash = decode($1, 'hex')) RETURNING id";

bool IsToken(std::string_view token) {
  return token.size() == kTokenLength && std::ranges::all_of(token, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
         });
}

std::string TokenHash(std::string_view token) { return crypto::EncodeHex(crypto::Sha256(token)); }

}  // namespace

Awaitable<err::Result<std::optional<std::string>>> PasswordResets::Issue(std::int32_t account) const {
  auto bytes = crypto::RandomBytes(kTokenBytes);
  if (!bytes) co_return Logged(bytes.error());
  std::string token = crypto::EncodeBase64UrlNoPad(*bytes);
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto stored = co_await db.Exec(kIssue, pg::Params(account, TokenHash(token)));
  if (!stored) co_return Logged(stored.error());
  if (*stored == 0) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move(token));
}

Awaitable<err::Result<void>> PasswordResets::Withdraw(std::string_view token) const {
  if (!IsToken(token)) co_return err::Ok();
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto deleted = co_await db.Exec(kWithdraw, pg::Params(TokenHash(token)));
  if (!deleted) co_return Logged(deleted.error());
  co_return err::Ok();
}

Awaitable<err::Result<std::int32_t>> PasswordResets::AccountOf(std::string_view token) const {
  if (!IsToken(token)) co_return err::Fail(ErrResetLinkClosed);
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  std::int32_t account = 0;
  auto found = co_await db.QueryRow(kAccountOf, pg::Params(TokenHash(token)), account);
  if (!found && found.error() == pg::ErrNoRows) co_return err::Fail(ErrResetLinkClosed);
  if (!found) co_return err::Fail(found.error());
  co_return account;
}

Awaitable<err::Result<std::int32_t>> PasswordResets::Reset(std::string_view token,
                                                           std::string_view password) const {
  if (!IsToken(token)) co_return err::Fail(ErrResetLinkClosed);
  auto hash = co_await hashing->Call([&] { return crypto::HashPassword(password); });
  if (!hash) co_return Logged(hash.error());
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  std::int32_t account = 0;
  auto stored = co_await db.QueryRow(kReset, pg::Params(TokenHash(token), *hash), account);
  if (!stored && stored.error() == pg::ErrNoRows) co_return err::Fail(ErrResetLinkClosed);
  if (!stored) co_return Logged(stored.error());
  co_return account;
}

}  // namespace store

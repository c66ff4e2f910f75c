#include "store/password_resets.hpp"

#include <boost/asio/this_coro.hpp>

#include "crypto/password_hash.hpp"
#include "store/errors.hpp"
#include "store/link_tokens.hpp"
#include "store/session_queries.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

// The account's row in password_reset_mails is claimed (or its stamp renewed
// once a minute has passed), then the address's row in reset_mail_recipients
// (keeping the stamps of the last hour, while they are fewer than the limit),
// and only then are the token and the mail stored: of requests at once, the
// conflicts on those rows let through no more than the limits allow.
constexpr std::string_view kIssue =
    "WITH mailed AS ("
    " INSERT INTO password_reset_mails (account_id, sent) VALUES ($1, now())"
    " ON CONFLICT (account_id) DO UPDATE SET sent = now()"
    " WHERE password_reset_mails.sent <= now() - interval '1 minute'"
    " RETURNING account_id),"
    " addressed AS ("
    " INSERT INTO reset_mail_recipients (address, sent) SELECT lower($3), ARRAY[now()] FROM mailed"
    " ON CONFLICT (address) DO UPDATE SET sent = array(SELECT t FROM unnest(reset_mail_recipients.sent) t"
    "  WHERE t > now() - interval '1 hour') || now()"
    " WHERE (SELECT count(*) FROM unnest(reset_mail_recipients.sent) t WHERE t > now() - interval '1 hour')"
    "  < $6"
    " RETURNING address),"
    " linked AS ("
    " INSERT INTO password_resets (token_hash, account_id, expires)"
    " SELECT decode($2, 'hex'), $1, now() + interval '1 hour' FROM addressed RETURNING token_hash) "
    "INSERT INTO mail_outbox (recipient, subject, body, reset_token_hash)"
    " SELECT $3, $4, $5, token_hash FROM linked";
constexpr std::string_view kAccountOf =
    "SELECT account_id FROM password_resets WHERE token_hash = decode($1, 'hex') AND NOT used AND expires > "
    "now()";
// A second use of the token waits on the row lock of the first, then finds
// its rows used when it checks them again, closes nothing and stores nothing.
const std::string kReset =
    "WITH closed AS ("
    " UPDATE password_resets SET used = true"
    " WHERE NOT used AND account_id = (SELECT account_id FROM password_resets"
    "  WHERE token_hash = decode($1, 'hex') AND NOT used AND expires > now())"
    " RETURNING token_hash, account_id), " +
    DeleteSessionsOf("(SELECT account_id FROM closed WHERE token_hash = decode($1, 'hex'))", "NULL") +
    " UPDATE accounts SET password = $2, session_generation = session_generation + 1"
    " WHERE id = (SELECT account_id FROM closed WHERE token_hash = decode($1, 'hex')) RETURNING id";

}  // namespace

err::Result<std::string> PasswordResets::NewToken() { return NewLinkToken(); }

Awaitable<err::Result<bool>> PasswordResets::Issue(std::int32_t account, std::string_view token,
                                                   const QueuedMail& mail) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto stored = co_await db.Exec(kIssue, pg::Params(account, LinkTokenHash(token), mail.recipient,
                                                    mail.subject, mail.sealed_body, kMailsPerAddress));
  if (!stored) co_return Logged(stored.error());
  co_return *stored == 1;
}

Awaitable<err::Result<std::int32_t>> PasswordResets::AccountOf(std::string_view token) const {
  if (!IsLinkToken(token)) co_return err::Fail(ErrResetLinkClosed);
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  std::int32_t account = 0;
  auto found = co_await db.QueryRow(kAccountOf, pg::Params(LinkTokenHash(token)), account);
  if (!found && found.error() == pg::ErrNoRows) co_return err::Fail(ErrResetLinkClosed);
  if (!found) co_return err::Fail(found.error());
  co_return account;
}

Awaitable<err::Result<std::int32_t>> PasswordResets::Reset(std::string_view token,
                                                           std::string_view password) const {
  if (!IsLinkToken(token)) co_return err::Fail(ErrResetLinkClosed);
  auto hash = co_await hashing->Call([&] { return crypto::HashPassword(password); });
  if (!hash) co_return Logged(hash.error());
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  std::int32_t account = 0;
  auto stored = co_await db.QueryRow(kReset, pg::Params(LinkTokenHash(token), *hash), account);
  if (!stored && stored.error() == pg::ErrNoRows) co_return err::Fail(ErrResetLinkClosed);
  if (!stored) co_return Logged(stored.error());
  co_return account;
}

}  // namespace store

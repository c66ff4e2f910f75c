#include "store/email_verifications.hpp"

#include <boost/asio/this_coro.hpp>

#include "store/errors.hpp"
#include "store/link_tokens.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

// A limited request first renews the account's row of stamps for the kind
// (keeping the last hour's, while they are fewer than the limit): of requests
// at once, the conflict on that row lets through no more than the limit.
// Only then are the earlier links of the kind withdrawn and the new link and
// its mail stored.
constexpr std::string_view kIssue =
    "WITH stamped AS ("
    " INSERT INTO email_verification_mails (account_id, kind, sent) SELECT $1, $2, ARRAY[now()] WHERE $6"
    " ON CONFLICT (account_id, kind) DO UPDATE SET sent = array(SELECT t FROM"
    "  unnest(email_verification_mails.sent) t WHERE t > now() - interval '1 hour') || now()"
    " WHERE (SELECT count(*) FROM unnest(email_verification_mails.sent) t WHERE t > now() - interval '1 "
    "hour')"
    "  < $7"
    " RETURNING account_id),"
    " allowed AS (SELECT $1::int4 AS account_id WHERE NOT $6 UNION ALL SELECT account_id FROM stamped),"
    " withdrawn AS (DELETE FROM email_verifications WHERE kind = $2"
    "  AND account_id IN (SELECT account_id FROM allowed)),"
    " linked AS ("
    " INSERT INTO email_verifications (token_hash, account_id, kind, address, requested_from, expires)"
    " SELECT decode($3, 'hex'), account_id, $2, $4, $5, now() + make_interval(hours => $11) FROM allowed"
    " RETURNING token_hash) "
    "INSERT INTO mail_outbox (recipient, subject, body) SELECT $8, $9, $10 FROM linked";
// When the oldest request of the last hour leaves the window, making room for one more.
constexpr std::string_view kRetryAfter =
    "SELECT coalesce(ceil(extract(epoch FROM min(t) + interval '1 hour' - now())), 0)::int8"
    " FROM email_verification_mails m, unnest(m.sent) t"
    " WHERE m.account_id = $1 AND m.kind = $2 AND t > now() - interval '1 hour'";
// Only the newest link of its kind is open: requests at once each withdraw
// what their snapshot shows, which need not hold the other's new link, so
// the newest one (by time, then hash) is the one that counts.
constexpr std::string_view kNewestOfItsKind =
    " NOT EXISTS (SELECT 1 FROM email_verifications n WHERE n.account_id = v.account_id"
    " AND n.kind = v.kind AND (n.created, n.token_hash) > (v.created, v.token_hash))";
// A confirmation link counts only while it names the account's address.
const std::string kFind = std::string(
                              "SELECT v.account_id, v.kind, v.address, a.email, v.requested_from"
                              " FROM email_verifications v JOIN accounts a ON a.id = v.account_id"
                              " WHERE v.token_hash = decode($1, 'hex') AND v.expires > now()"
                              " AND (v.kind = 'change' OR v.address = a.email) AND") +
                          std::string(kNewestOfItsKind);
// A second use of the token waits on the row lock of the first, then finds
// the row gone and changes nothing. In SET, a.email is the address before.
const std::string kConfirm =
    std::string(
        "WITH used AS ("
        " DELETE FROM email_verifications v WHERE v.token_hash = decode($1, 'hex') AND v.expires > now()"
        " AND") +
    std::string(kNewestOfItsKind) +
    " RETURNING v.account_id, v.kind, v.address),"
    " changed AS ("
    " UPDATE accounts a SET email = u.address, email_confirmed = u.address, email_confirmed_at = now(),"
    "  stripe_customer_stale = a.stripe_customer_stale OR a.email <> u.address"
    " FROM used u WHERE a.id = u.account_id AND a.email = $2 AND (u.kind = 'change' OR u.address = a.email)"
    " RETURNING a.id, u.kind, u.address),"
    " closed AS ("
    " DELETE FROM email_verifications v USING changed c WHERE v.account_id = c.id"
    "  AND v.token_hash <> decode($1, 'hex') AND (c.kind = 'change' OR v.kind = 'confirm')),"
    " resets AS ("
    " DELETE FROM password_resets r USING changed c WHERE r.account_id = c.id AND c.kind = 'change'),"
    " noticed AS ("
    " INSERT INTO mail_outbox (recipient, subject, body)"
    " SELECT $3, $4, $5 FROM changed WHERE kind = 'change' AND $3 <> '') "
    "SELECT id, kind, address FROM changed";
constexpr std::string_view kPending =
    "SELECT address, expires FROM (SELECT address, expires FROM email_verifications"
    " WHERE account_id = $1 AND kind = 'change' ORDER BY created DESC, token_hash DESC LIMIT 1) p"
    " WHERE expires > now()";
constexpr std::string_view kCancelChange =
    "DELETE FROM email_verifications WHERE account_id = $1 AND kind = 'change'";

std::string_view KindName(EmailLinkKind kind) {
  return kind == EmailLinkKind::kChange ? "change" : "confirm";
}
EmailLinkKind KindOf(std::string_view name) {
  return name == "change" ? EmailLinkKind::kChange : EmailLinkKind::kConfirm;
}

}  // namespace

Awaitable<err::Result<EmailLinkIssue>> EmailVerifications::Issue(std::int32_t account, EmailLinkKind kind,
                                                                 std::string_view address,
                                                                 std::string_view token,
                                                                 std::string_view requested_from,
                                                                 bool limited, const QueuedMail& mail) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto stored = co_await db.Exec(
      kIssue, pg::Params(account, KindName(kind), LinkTokenHash(token), address, requested_from, limited,
                         std::int64_t{kEmailLinksPerHour}, mail.recipient, mail.subject, mail.sealed_body,
                         std::int64_t{kEmailLinkLife.count()}));
  if (!stored) co_return Logged(stored.error());
  if (*stored == 1) co_return EmailLinkIssue{.issued = true};
  std::int64_t seconds = 0;
  auto read = co_await db.QueryRow(kRetryAfter, pg::Params(account, KindName(kind)), seconds);
  if (!read) co_return Logged(read.error());
  co_return EmailLinkIssue{.issued = false,
                           .retry_after = std::chrono::seconds(std::max<std::int64_t>(seconds, 1))};
}

Awaitable<err::Result<EmailLink>> EmailVerifications::Find(std::string_view token) const {
  if (!IsLinkToken(token)) co_return err::Fail(ErrEmailLinkClosed);
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  EmailLink link;
  std::string kind;
  auto found = co_await db.QueryRow(kFind, pg::Params(LinkTokenHash(token)), link.account, kind, link.address,
                                    link.current_address, link.requested_from);
  if (!found && found.error() == pg::ErrNoRows) co_return err::Fail(ErrEmailLinkClosed);
  if (!found) co_return err::Fail(found.error());
  link.kind = KindOf(kind);
  co_return link;
}

Awaitable<err::Result<ConfirmedEmail>> EmailVerifications::Confirm(std::string_view token,
                                                                   const EmailLink& link,
                                                                   const QueuedMail& notice) const {
  if (!IsLinkToken(token)) co_return err::Fail(ErrEmailLinkClosed);
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  ConfirmedEmail done;
  std::string kind;
  auto changed = co_await db.QueryRow(kConfirm,
                                      pg::Params(LinkTokenHash(token), link.current_address, notice.recipient,
                                                 notice.subject, notice.sealed_body),
                                      done.account, kind, done.address);
  if (!changed && changed.error() == pg::ErrNoRows) co_return err::Fail(ErrEmailLinkClosed);
  if (!changed) co_return Logged(changed.error());
  done.kind = KindOf(kind);
  co_return done;
}

Awaitable<err::Result<std::optional<PendingEmail>>> EmailVerifications::Pending(std::int32_t account) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  PendingEmail pending;
  auto found = co_await db.QueryRow(kPending, pg::Params(account), pending.address, pending.expires);
  if (!found && found.error() == pg::ErrNoRows) co_return std::optional<PendingEmail>();
  if (!found) co_return err::Fail(found.error());
  co_return std::optional<PendingEmail>(std::move(pending));
}

Awaitable<err::Result<void>> EmailVerifications::CancelChange(std::int32_t account) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto deleted = co_await db.Exec(kCancelChange, pg::Params(account));
  if (!deleted) co_return Logged(deleted.error());
  co_return err::Ok();
}

}  // namespace store

/*
 * Keeps a queue of outgoing mail in one table that several senders may work through at once. Claim
 * leases a due row by moving its next_attempt into the future; the sender then settles that
 * attempt by id with Sent, Retry or GiveUp, and if it calls none of them the row falls due again
 * by itself. Each method runs one SQL statement, so the deletion of a row and the changes to its
 * reset link take effect together or not at all.
 */
#include "store/mail_outbox.hpp"

#include <boost/asio/this_coro.hpp>

#include "store/errors.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kQueue = "INSERT INTO mail_outbox (recipient, subject, body) VALUES ($1, $2, $3)";
// The inner SELECT locks one due row, and the UPDATE moves its next_attempt before that lock is
// released, so the next claimer no longer finds it due. With a lease of 60 seconds, a row claimed
// at 12:00:00 is due again at 12:01:00. attempts rises at the claim, so an attempt that is cut
// short counts too.
constexpr std::string_view kClaim =
    "UPDATE mail_outbox SET next_attempt = now() + make_interval(secs => $1), attempts = attempts + 1"
    " WHERE id = (SELECT id FROM mail_outbox WHERE next_attempt <= now()"
    "  ORDER BY next_attempt, id LIMIT 1 FOR UPDATE SKIP LOCKED)"
    " RETURNING id, recipient, subject, body, attempts, extract(epoch FROM now() - created)::int8";
// A mail without a reset link has no hash to match: its row is deleted all the same and no reset
// is touched.
constexpr std::string_view kSent =
    "WITH sent AS (DELETE FROM mail_outbox WHERE id = $1 RETURNING reset_token_hash) "
    "UPDATE password_resets SET expires = now() + interval '1 hour'"
    " WHERE token_hash IN (SELECT reset_token_hash FROM sent) AND NOT used";
// attempts is left alone, since Claim has already counted this one.
constexpr std::string_view kRetry =
    "UPDATE mail_outbox SET next_attempt = now() + make_interval(secs => $2), last_error = $3 WHERE id = $1";
// The steps feed each other: the mail's hash finds the link, and the link's account finds the
// password_reset_mails rows to clear.
constexpr std::string_view kGiveUp =
    "WITH gone AS (DELETE FROM mail_outbox WHERE id = $1 RETURNING reset_token_hash),"
    " withdrawn AS (DELETE FROM password_resets WHERE token_hash IN (SELECT reset_token_hash FROM gone)"
    "  RETURNING account_id) "
    "DELETE FROM password_reset_mails WHERE account_id IN (SELECT account_id FROM withdrawn)";
constexpr std::string_view kFigures =
    "SELECT count(*), coalesce(extract(epoch FROM now() - min(created)), 0)::int8 FROM mail_outbox";

}  // namespace

Awaitable<err::Result<void>> MailOutbox::Queue(std::string_view recipient, std::string_view subject,
                                               std::string_view sealed_body) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto done = co_await db.Exec(kQueue, pg::Params(recipient, subject, sealed_body));
  if (!done) co_return Logged(done.error());
  co_return err::Ok();
}

Awaitable<err::Result<std::optional<OutboxMail>>> MailOutbox::Claim(std::chrono::seconds lease) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  OutboxMail m;
  auto claimed = co_await db.QueryRow(kClaim, pg::Params(std::int64_t{lease.count()}), m.id, m.recipient,
                                      m.subject, m.body, m.attempts, m.age_seconds);
  // An empty queue is an ordinary answer, so it is told apart before the failures that get logged.
  if (!claimed && claimed.error() == pg::ErrNoRows) co_return std::optional<OutboxMail>();
  if (!claimed) co_return Logged(claimed.error());
  co_return std::optional<OutboxMail>(std::move(m));
}

Awaitable<err::Result<void>> MailOutbox::Sent(std::int64_t id) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto done = co_await db.Exec(kSent, pg::Params(id));
  if (!done) co_return Logged(done.error());
  co_return err::Ok();
}

Awaitable<err::Result<void>> MailOutbox::Retry(std::int64_t id, std::chrono::seconds delay,
                                               std::string_view error) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto done = co_await db.Exec(kRetry, pg::Params(id, std::int64_t{delay.count()}, error));
  if (!done) co_return Logged(done.error());
  co_return err::Ok();
}

Awaitable<err::Result<void>> MailOutbox::GiveUp(std::int64_t id) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto done = co_await db.Exec(kGiveUp, pg::Params(id));
  if (!done) co_return Logged(done.error());
  co_return err::Ok();
}

Awaitable<err::Result<OutboxFigures>> MailOutbox::Figures() const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  OutboxFigures f;
  auto read = co_await db.QueryRow(kFigures, pg::Params(), f.pending, f.oldest_seconds);
  if (!read) co_return Logged(read.error());
  co_return f;
}

}  // namespace store

/*
 * Keeps one-time challenges in a table, each tied to a purpose, a client address and perhaps an
 * account. Issue adds one within a limit per address, Take removes it and returns its account, and
 * DeleteExpired clears those nobody took in time. Challenge bytes travel as hexadecimal text that
 * the statements decode, and account 0 is stored as NULL and read back as 0.
 */
#include "store/passkey_challenges.hpp"

#include <boost/asio/this_coro.hpp>
#include <string>

#include "crypto/hex.hpp"
#include "pg/errors.hpp"
#include "store/errors.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

// The address's count and the insert in one statement: two requests at once
// may pass the count together, which lets a client a challenge or two over.
constexpr std::string_view kIssue =
    "INSERT INTO passkey_challenges (challenge, purpose, account_id, address, expires)"
    " SELECT decode($1, 'hex'), $2, nullif($3::int4, 0), $4, now() + make_interval(secs => $5::int8)"
    " WHERE (SELECT count(*) FROM passkey_challenges WHERE address = $4 AND expires > now()) < $6::int8";

// Deleting and returning in one statement is what makes a challenge usable once: of two takes at
// the same time, the second finds no row. One offered for the other purpose matches nothing and
// stays in the table.
constexpr std::string_view kTake =
    "DELETE FROM passkey_challenges WHERE challenge = decode($1, 'hex') AND purpose = $2 AND expires > now()"
    " RETURNING coalesce(account_id, 0)";

constexpr std::string_view kDeleteExpired = "DELETE FROM passkey_challenges WHERE expires <= now()";

std::string_view Purpose(ChallengeUse use) { return use == ChallengeUse::kRegister ? "register" : "sign_in"; }

}  // namespace

Awaitable<err::Result<bool>> PasskeyChallenges::Issue(std::string_view challenge, ChallengeUse use,
                                                      std::int32_t account, std::string_view address) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  // The statement takes seconds, so 5 minutes are passed as 300.
  const std::int64_t life = std::chrono::seconds(kChallengeLife).count();
  auto inserted = co_await db.Exec(kIssue, pg::Params(crypto::EncodeHex(challenge), std::string(Purpose(use)),
                                                      account, address, life, kChallengesPerAddress));
  if (!inserted) co_return Logged(inserted.error());
  // At the limit the SELECT yields no row, which is no error: with 59 unexpired challenges one row
  // is inserted, with 60 none.
  co_return *inserted == 1;
}

Awaitable<err::Result<std::int32_t>> PasskeyChallenges::Take(std::string_view challenge,
                                                             ChallengeUse use) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  std::int32_t account = 0;
  auto taken = co_await db.QueryRow(
      kTake, pg::Params(crypto::EncodeHex(challenge), std::string(Purpose(use))), account);
  // Unknown, expired, already taken and wrong purpose all end here alike, and are not logged.
  if (!taken && taken.error() == pg::ErrNoRows) co_return err::Fail(ErrNoRecord);
  if (!taken) co_return Logged(taken.error());
  co_return account;
}

Awaitable<err::Result<void>> PasskeyChallenges::DeleteExpired() const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  auto deleted = co_await db.Exec(kDeleteExpired);
  if (!deleted) co_return Logged(deleted.error());
  co_return err::Ok();
}

}  // namespace store

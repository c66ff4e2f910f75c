#include "store/accounts.hpp"

#include <array>
#include <boost/asio/this_coro.hpp>
#include <optional>

#include "crypto/derivation_slots.hpp"
#include "crypto/password_hash.hpp"
#include "log/log.hpp"
#include "store/account_queries.hpp"
#include "store/session_queries.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kInsertAccount =
    "INSERT INTO accounts (username, password, firstname, lastname, email, created) VALUES ($1, $2, "
    "$3, $4, $5, NOW()) RETURNING id";
constexpr std::string_view kSetStripeID = "UPDATE accounts SET stripe_id = $1 WHERE id = $2";
constexpr std::string_view kFillStripeID =
    "UPDATE accounts SET stripe_id = $1 WHERE id = $2 AND stripe_id = ''";
// The columns of an Account, in the order FirstAccount reads them; listed
// once. No sessions column has any of these names.
constexpr std::string_view kAccountColumnNames =
    "id, username, password, color, firstname, lastname, email, created, stripe_id,"
    " coalesce(email_confirmed = email, false)";
const std::string kSelectAccountColumns = "SELECT " + std::string(kAccountColumnNames) + " FROM accounts";
const std::string kSelectAccount = std::string(kSelectAccountColumns) + " WHERE id = $1";
const std::string kAccountByUsername = std::string(kSelectAccountColumns) + " WHERE username = $1";
const std::string kAccountsByEmail =
    std::string(kSelectAccountColumns) + " WHERE lower(email) = lower($1) ORDER BY id LIMIT $2";
constexpr std::string_view kSelectPassword = "SELECT password FROM accounts WHERE id = $1";
// Only over the hash that was checked: a reset or another change that came
// between the check and this write wins.
// Every other session's row goes with it ($4: the hash of the session kept).
const std::string kChangePassword =
    "WITH changed AS (UPDATE accounts SET password = $1, session_generation = session_generation + 1"
    " WHERE id = $2 AND password = $3 RETURNING id, session_generation), " +
    DeleteSessionsOf("(SELECT id FROM changed)", "$4::text") + " SELECT session_generation FROM changed";
constexpr std::string_view kSelectCredentials =
    "SELECT id, password, session_generation, locked_at IS NOT NULL FROM accounts WHERE username = $1";
// The login gate's one statement, for each set of page parts (PageReads as
// bits, in their order). The account counts while it has the cookie's
// generation ($2) and, for a cookie that names a session (the hash $3; NULL
// for a cookie from before sessions had rows), while that session of the
// account is live. Its row, whether the session's last use is due to be
// written, then the parts. A read only: the rare write of last use is a
// statement of its own.
constexpr int kPageReadSets = 1 << 6;

PageReads ReadsOf(int bits) {
  return {.sessions = (bits & 1) != 0,
          .subscriptions = (bits & 2) != 0,
          .two_factor = (bits & 4) != 0,
          .activity = (bits & 8) != 0,
          .pending_email = (bits & 16) != 0,
          .passkeys = (bits & 32) != 0};
}

int BitsOf(const PageReads& r) {
  return int(r.sessions) | int(r.subscriptions) << 1 | int(r.two_factor) << 2 | int(r.activity) << 3 |
         int(r.pending_email) << 4 | int(r.passkeys) << 5;
}

const std::string& CurrentAccountStatement(const PageReads& reads) {
  static const std::array<std::string, kPageReadSets> statements = [] {
    std::array<std::string, kPageReadSets> out;
    for (int bits = 0; bits < kPageReadSets; ++bits)
      out[bits] =
          "SELECT " + std::string(kAccountColumnNames) + ", c.last_used <= now() - make_interval(mins => " +
          std::to_string(kLastUseEvery.count()) + ")" + PageReadColumns(ReadsOf(bits)) +
          " FROM accounts a LEFT JOIN sessions c ON c.id_hash = decode($3, 'hex') AND c.account_id = a.id"
          " AND " +
          LiveSession("c") +
          " WHERE a.id = $1 AND a.session_generation = $2 AND ($3::text IS NULL OR c.id_hash IS NOT NULL)";
    return out;
  }();
  return statements[BitsOf(reads)];
}

const std::string kEndSessions =
    "WITH " + DeleteSessionsOf("$1", "NULL") +
    " UPDATE accounts SET session_generation = session_generation + 1 WHERE id = $1";
constexpr std::string_view kChangeNames =
    "UPDATE accounts SET firstname = $2, lastname = $3, stripe_customer_stale = true WHERE id = $1";
const std::string kStaleCustomers =
    std::string(kSelectAccountColumns) + " WHERE stripe_customer_stale AND stripe_id <> '' ORDER BY id";
constexpr std::string_view kCustomerUpdated =
    "UPDATE accounts SET stripe_customer_stale = false"
    " WHERE id = $1 AND email = $2 AND firstname = $3 AND lastname = $4";
constexpr std::string_view kDeleteAccount = "DELETE FROM accounts WHERE id = $1";

}  // namespace

namespace {

// The number of kAccountColumnNames.
constexpr int kAccountColumns = 10;

// A row (the first by default) of a result that begins with kSelectAccountColumns.
err::Result<Account> FirstAccount(const pg::Result& res, int row = 0) {
  Account a;
  std::optional<std::string> password;  // a NULL hash reads as empty
  if (auto read = res.ScanFrom(row, 0, a.ID, a.Username, password, a.Color, a.Firstname, a.Lastname, a.Email,
                               a.Created, a.StripeID, a.EmailConfirmed);
      !read)
    return err::Fail(read.error());
  a.Password = password.value_or("");
  return a;
}

// Every row of a result of kSelectAccountColumns, in order.
err::Result<std::vector<Account>> EveryAccount(const pg::Result& res) {
  std::vector<Account> out;
  for (int row = 0; row < res.RowCount(); ++row) {
    auto account = FirstAccount(res, row);
    if (!account) return err::Fail(account.error());
    out.push_back(std::move(*account));
  }
  return out;
}

// The one account that sql (kSelectAccountColumns and a condition) selects;
// pg::ErrNoRows when none.
template <size_t N>
Awaitable<err::Result<Account>> ReadAccount(const pg::AsyncPools& pools, std::string_view sql,
                                            std::array<pg::Param, N> params) {
  // The query runs on this executor's own pool. The SQL is only a view and is used across a
  // suspension, so it must outlive the call, as this file's constants do.
  pg::AsyncPool& db = pools.For(co_await asio::this_coro::executor);
  auto res = co_await db.Query(sql, params);
  if (!res) co_return err::Fail(res.error());
  if (res->RowCount() == 0) co_return err::Fail(pg::ErrNoRows);
  co_return FirstAccount(*res);
}

// Whether password matches the account's stored hash ("" when there is no
// account or it has no password): ErrInvalidCredentials when it does not, a
// full hashing queue or missing memory (kResourceExhausted) passed on. Without
// a hash it costs one derivation like a wrong password, so timing tells no
// names apart. Blocks for the derivation: run it on the workers.
err::Result<void> CheckPassword(std::int32_t id, std::string_view password, std::string_view hash) {
  if (hash.empty()) {
    auto spent = crypto::VerifyWithoutHash(password);
    // Passed on just as for a stored hash below, so a full queue looks the same for known and
    // unknown names. Any other result of this derivation is dropped, since the answer is a refusal
    // anyway.
    if (!spent && spent.error().code() == err::Code::kResourceExhausted) return err::Fail(spent.error());
    return err::Fail(ErrInvalidCredentials);
  }
  auto verified = crypto::VerifyPassword(password, hash);
  if (!verified) {
    if (verified.error().code() == err::Code::kResourceExhausted) return err::Fail(verified.error());
    // The hash could not be checked at all, which differs from a wrong password. The log gets the
    // cause, while the caller gets the same error as for a wrong password.
    logging::Print("account " + std::to_string(id) + ": " + verified.error().text());
    return err::Fail(ErrInvalidCredentials);
  }
  if (!*verified) return err::Fail(ErrInvalidCredentials);
  return err::Ok();
}

}  // namespace

Awaitable<err::Result<std::int32_t>> Usermodel::Insert(const NewAccount& account) const {
  auto hash = co_await hashing->Call([&] { return crypto::HashPassword(account.password); });
  if (!hash) co_return Logged(hash.error());
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  std::int32_t id = 0;
  if (auto inserted = co_await db.QueryRow(
          kInsertAccount,
          pg::Params(account.username, *hash, account.firstname, account.lastname, account.email), id);
      !inserted)
    co_return Logged(inserted.error());
  co_return id;
}

// Overwrites whatever customer the account had. The number of rows is not looked at, so an id
// without an account also ends in success.
Awaitable<err::Result<void>> Usermodel::SetStripeID(std::int32_t id, std::string_view stripeid) const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto updated = co_await db.Exec(kSetStripeID, pg::Params(stripeid, id));
  if (!updated) co_return Logged(updated.error());
  co_return err::Ok();
}

Awaitable<err::Result<bool>> Usermodel::SetStripeIDIfEmpty(std::int32_t id, std::string_view stripeid) const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto updated = co_await db.Exec(kFillStripeID, pg::Params(stripeid, id));
  if (!updated) co_return Logged(updated.error());
  // False means that no row changed: the account already has a customer, or there is no such
  // account.
  co_return *updated > 0;
}

Awaitable<err::Result<Account>> Usermodel::GetAccount(std::int32_t id) const {
  // Id 0 is refused without a query, with ErrNoRecord; an id that has no row gets pg::ErrNoRows
  // from ReadAccount.
  if (id == 0) co_return err::Fail(ErrNoRecord);
  auto account = co_await ReadAccount(*DB, kSelectAccount, pg::Params(id));
  co_return account;
}

Awaitable<err::Result<Account>> Usermodel::AccountByUsername(std::string_view username) const {
  auto account = co_await ReadAccount(*DB, kAccountByUsername, pg::Params(username));
  co_return account;
}

Awaitable<err::Result<std::vector<Account>>> Usermodel::AccountsByEmail(std::string_view email,
                                                                        int limit) const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto res = co_await db.Query(kAccountsByEmail, pg::Params(email, limit));
  if (!res) co_return err::Fail(res.error());
  co_return EveryAccount(*res);
}

// Errors go back to the caller without being logged here, the one for an unknown customer among
// them.
Awaitable<err::Result<std::int32_t>> Usermodel::AccountByStripeID(std::string_view stripeid) const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  std::int32_t id = 0;
  if (auto found = co_await db.QueryRow(kAccountByStripeID, pg::Params(stripeid), id); !found)
    co_return err::Fail(found.error());
  co_return id;
}

Awaitable<err::Result<SignedInAccount>> Usermodel::Authenticate(std::string_view username,
                                                                std::string_view password) const {
  // A full hashing queue refuses before the database is asked anything; the
  // place taken is held until the derivation is done.
  auto place = crypto::SharedDerivationSlots().Admit();
  if (!place) co_return err::Fail(place.error());
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  SignedInAccount account;
  std::optional<std::string> hash;
  bool locked = false;
  auto read = co_await db.QueryRow(kSelectCredentials, pg::Params(username), account.ID, hash,
                                   account.Generation, locked);
  // A database that cannot say whether the name exists is not a wrong
  // password: the visitor is told to come back, and nothing is derived.
  if (!read && read.error() != pg::ErrNoRows) co_return err::Fail(read.error());
  // Whatever the password: a locked account is refused before any derivation.
  if (read && locked) co_return err::Fail(ErrAccountLocked);
  const std::string stored = read ? hash.value_or("") : "";
  if (auto checked = co_await hashing->Call([&] { return CheckPassword(account.ID, password, stored); });
      !checked)
    co_return err::Fail(checked.error());
  co_return account;
}

Awaitable<err::Result<std::string>> Usermodel::CheckCurrentPassword(std::int32_t id,
                                                                    std::string_view password) const {
  auto place = crypto::SharedDerivationSlots().Admit();
  if (!place) co_return err::Fail(place.error());
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  std::optional<std::string> stored;
  auto read = co_await db.QueryRow(kSelectPassword, pg::Params(id), stored);
  if (!read && read.error() != pg::ErrNoRows) co_return Logged(read.error());
  std::string checked_hash = read ? stored.value_or("") : "";
  if (auto checked = co_await hashing->Call([&] { return CheckPassword(id, password, checked_hash); });
      !checked)
    co_return err::Fail(checked.error());
  co_return checked_hash;
}

Awaitable<err::Result<void>> Usermodel::VerifyPassword(std::int32_t id, std::string_view password) const {
  auto checked = co_await CheckCurrentPassword(id, password);
  if (!checked) co_return err::Fail(checked.error());
  co_return err::Ok();
}

Awaitable<err::Result<std::int32_t>> Usermodel::ChangePassword(std::int32_t id, std::string_view current,
                                                               std::string_view password,
                                                               std::optional<std::string_view> kept) const {
  auto checked = co_await CheckCurrentPassword(id, current);
  if (!checked) co_return err::Fail(checked.error());
  const std::string& checked_hash = *checked;
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto hash = co_await hashing->Call([&] { return crypto::HashPassword(password); });
  if (!hash && hash.error().code() == err::Code::kResourceExhausted) co_return err::Fail(hash.error());
  if (!hash) co_return Logged(hash.error());
  std::int32_t generation = 0;
  auto updated = co_await db.QueryRow(
      kChangePassword, pg::Params(*hash, id, checked_hash, SessionHashParam(kept)), generation);
  if (!updated && updated.error() == pg::ErrNoRows) co_return err::Fail(ErrInvalidCredentials);
  if (!updated) co_return Logged(updated.error());
  co_return generation;
}

Awaitable<err::Result<SessionAccount>> Usermodel::CurrentAccount(std::int32_t id, std::int32_t generation,
                                                                 std::optional<std::string_view> session,
                                                                 PageReads reads) const {
  if (id == 0) co_return SessionAccount{};
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto res = co_await db.Query(CurrentAccountStatement(reads),
                               pg::Params(id, generation, SessionHashParam(session)));
  if (!res) co_return Logged(res.error());
  if (res->RowCount() == 0) co_return SessionAccount{};
  auto page = ReadPageRows(*res, 0, kAccountColumns + 1, reads, id);
  if (!page) co_return Logged(page.error());
  std::optional<bool> touch_due;
  if (auto read = res->ScanFrom(0, kAccountColumns, touch_due); !read) co_return Logged(read.error());
  if (session && touch_due.value_or(false)) {
    // A failed write of last use costs the session nothing now (logged).
    const Sessions sessions{DB};
    auto touched = co_await sessions.Touch(id, *session);
    (void)touched;
  }
  // A row whose columns do not read as an account still exists.
  auto row = FirstAccount(*res);
  co_return SessionAccount{
      .current = true, .row = row ? std::optional(*std::move(row)) : std::nullopt, .page = *std::move(page)};
}

// Raises the number by one, say from 2 to 3, which ends every session of the account that holds 2.
// The password stays as it is.
Awaitable<err::Result<void>> Usermodel::EndSessions(std::int32_t id) const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto updated = co_await db.Exec(kEndSessions, pg::Params(id));
  if (!updated) co_return Logged(updated.error());
  co_return err::Ok();
}

Awaitable<err::Result<void>> Usermodel::ChangeNames(std::int32_t id, std::string_view firstname,
                                                    std::string_view lastname) const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto updated = co_await db.Exec(kChangeNames, pg::Params(id, firstname, lastname));
  if (!updated) co_return Logged(updated.error());
  co_return err::Ok();
}

Awaitable<err::Result<std::vector<Account>>> Usermodel::StaleCustomers() const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto res = co_await db.Query(kStaleCustomers, pg::Params());
  if (!res) co_return err::Fail(res.error());
  co_return EveryAccount(*res);
}

Awaitable<err::Result<void>> Usermodel::CustomerUpdated(const Account& sent) const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto updated =
      co_await db.Exec(kCustomerUpdated, pg::Params(sent.ID, sent.Email, sent.Firstname, sent.Lastname));
  if (!updated) co_return Logged(updated.error());
  co_return err::Ok();
}

// Deleting an id that has no row succeeds as well, so a repeated call does no harm. Sessions of
// the account stop matching, because CurrentAccount finds no row for them.
Awaitable<err::Result<void>> Usermodel::Delete(std::int32_t id) const {
  pg::AsyncPool& db = DB->For(co_await asio::this_coro::executor);
  auto deleted = co_await db.Exec(kDeleteAccount, pg::Params(id));
  if (!deleted) co_return Logged(deleted.error());
  co_return err::Ok();
}

}  // namespace store

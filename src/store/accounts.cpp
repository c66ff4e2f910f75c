#include "store/accounts.hpp"

#include <optional>

#include "crypto/password_hash.hpp"
#include "log/log.hpp"

namespace models {
namespace {

constexpr std::string_view kInsertAccount =
    "INSERT INTO accounts (username, password, firstname, lastname, email, created) VALUES ($1, $2, "
    "$3, $4, $5, NOW()) RETURNING id";
constexpr std::string_view kSetStripeID = "UPDATE accounts SET stripe_id = $1 WHERE id = $2";
constexpr std::string_view kFillStripeID =
    "UPDATE accounts SET stripe_id = $1 WHERE id = $2 AND stripe_id = ''";
constexpr std::string_view kSelectAccount =
    "SELECT id, username, password, color, firstname, lastname, email, created, stripe_id FROM "
    "accounts WHERE id = $1";
constexpr std::string_view kAccountByUsername =
    "SELECT id, username, password, color, firstname, lastname, email, created, stripe_id FROM "
    "accounts WHERE username = $1";
constexpr std::string_view kSelectPassword = "SELECT password FROM accounts WHERE id = $1";
// Only over the hash that was checked: a reset or another change that came
// between the check and this write wins.
constexpr std::string_view kChangePassword =
    "UPDATE accounts SET password = $1 WHERE id = $2 AND password = $3";
constexpr std::string_view kAccountByStripeID = "SELECT id FROM accounts WHERE stripe_id = $1";
constexpr std::string_view kSelectCredentials = "SELECT id, password FROM accounts WHERE username = $1";
constexpr std::string_view kAccountExists = "SELECT EXISTS(SELECT 1 FROM accounts WHERE id = $1)";
constexpr std::string_view kDeleteAccount = "DELETE FROM accounts WHERE id = $1";

}  // namespace

err::Result<std::int32_t> Usermodel::Insert(std::string_view username, std::string_view password,
                                            std::string_view firstname, std::string_view lastname,
                                            std::string_view email) const {
  auto hash = crypto::HashPassword(password);
  if (!hash) return Logged(hash.error());
  std::int32_t id = 0;
  if (auto inserted = DB->QueryRow(kInsertAccount, {username, *hash, firstname, lastname, email}, id);
      !inserted)
    return Logged(inserted.error());
  return id;
}

err::Result<void> Usermodel::SetStripeID(std::int32_t id, std::string_view stripeid) const {
  auto updated = DB->Exec(kSetStripeID, {stripeid, id});
  if (!updated) return Logged(updated.error());
  return err::Ok();
}

err::Result<bool> Usermodel::SetStripeIDIfEmpty(std::int32_t id, std::string_view stripeid) const {
  auto updated = DB->Exec(kFillStripeID, {stripeid, id});
  if (!updated) return Logged(updated.error());
  return *updated > 0;
}

namespace {

err::Result<Account> ReadAccount(pg::Pool& db, std::string_view sql, const pg::Param& key) {
  Account a;
  std::optional<std::string> password;  // a NULL hash reads as empty
  if (auto read = db.QueryRow(sql, {key}, a.ID, a.Username, password, a.Color, a.Firstname, a.Lastname,
                              a.Email, a.Created, a.StripeID);
      !read)
    return err::Fail(read.error());
  a.Password = password.value_or("");
  return a;
}

// Whether password matches the account's stored hash ("" when there is no
// account or it has no password): ErrInvalidCredentials when it does not, a
// full hashing queue or missing memory (kResourceExhausted) passed on. Without
// a hash it costs one derivation like a wrong password, so timing tells no
// names apart.
err::Result<void> CheckPassword(std::int32_t id, std::string_view password, std::string_view hash) {
  if (hash.empty()) {
    auto spent = crypto::VerifyWithoutHash(password);
    if (!spent && spent.error().code() == err::Code::kResourceExhausted) return err::Fail(spent.error());
    return err::Fail(ErrInvalidCredentials);
  }
  auto verified = crypto::VerifyPassword(password, hash);
  if (!verified) {
    if (verified.error().code() == err::Code::kResourceExhausted) return err::Fail(verified.error());
    logging::Print("account " + std::to_string(id) + ": " + verified.error().text());
    return err::Fail(ErrInvalidCredentials);
  }
  if (!*verified) return err::Fail(ErrInvalidCredentials);
  return err::Ok();
}

}  // namespace

err::Result<Account> Usermodel::GetAccount(std::int32_t id) const {
  if (id == 0) return err::Fail(ErrNoRecord);
  return ReadAccount(*DB, kSelectAccount, id);
}

err::Result<Account> Usermodel::AccountByUsername(std::string_view username) const {
  return ReadAccount(*DB, kAccountByUsername, username);
}

err::Result<std::int32_t> Usermodel::AccountByStripeID(std::string_view stripeid) const {
  std::int32_t id = 0;
  if (auto found = DB->QueryRow(kAccountByStripeID, {stripeid}, id); !found) return err::Fail(found.error());
  return id;
}

err::Result<std::int32_t> Usermodel::Authenticate(std::string_view username,
                                                  std::string_view password) const {
  std::int32_t id = 0;
  std::optional<std::string> hash;
  auto read = DB->QueryRow(kSelectCredentials, {username}, id, hash);
  // An unreachable database and a failed read leave no hash to check.
  if (!read && read.error() != pg::ErrNoRows) return err::Fail(ErrInvalidCredentials);
  if (auto checked = CheckPassword(id, password, read ? hash.value_or("") : ""); !checked)
    return err::Fail(checked.error());
  return id;
}

err::Result<void> Usermodel::ChangePassword(std::int32_t id, std::string_view current,
                                            std::string_view password) const {
  std::optional<std::string> stored;
  auto read = DB->QueryRow(kSelectPassword, {id}, stored);
  if (!read && read.error() != pg::ErrNoRows) return Logged(read.error());
  if (auto checked = CheckPassword(id, current, read ? stored.value_or("") : ""); !checked)
    return err::Fail(checked.error());
  auto hash = crypto::HashPassword(password);
  if (!hash && hash.error().code() == err::Code::kResourceExhausted) return err::Fail(hash.error());
  if (!hash) return Logged(hash.error());
  auto updated = DB->Exec(kChangePassword, {*hash, id, *stored});
  if (!updated) return Logged(updated.error());
  if (*updated == 0) return err::Fail(ErrInvalidCredentials);
  return err::Ok();
}

bool Usermodel::ExistsAccount(std::int32_t id) const {
  auto res = DB->Query(kAccountExists, {id});
  if (!res) {
    logging::Print(res.error().text());
    return false;
  }
  bool exists = false;
  if (res->RowCount() == 0 || !res->Scan(0, exists)) return false;
  return exists;
}

err::Result<void> Usermodel::Delete(std::int32_t id) const {
  auto deleted = DB->Exec(kDeleteAccount, {id});
  if (!deleted) return Logged(deleted.error());
  return err::Ok();
}

}  // namespace models

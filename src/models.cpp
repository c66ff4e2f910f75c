/*
 * Keeps accounts and subscriptions in the database and the matching customers in Stripe. The two
 * sides are joined by stripe_id: Usermodel::Insert writes it after creating the customer, and
 * SubscriptionModel::Insert looks an account up by it. A registration is several separate steps
 * with no shared transaction, so a row can exist without its customer. Both models work through
 * the DB pool pointer, which must be set before any method that sends a query.
 */
#include "models.hpp"

#include <optional>

#include "crypto/password_hash.hpp"
#include "log/log.hpp"
#include "stripe.hpp"

namespace models {
namespace {

// RETURNING hands back the new id from the same statement. The stripe_id column is left out
// because the customer doesn't exist yet.
constexpr std::string_view kInsertAccount =
    "INSERT INTO accounts (username, password, firstname, lastname, email, created) VALUES ($1, $2, "
    "$3, $4, $5, NOW()) RETURNING id";
constexpr std::string_view kSetStripeID = "UPDATE accounts SET stripe_id = $1 WHERE id = $2";
// The column order must match the output arguments in GetAccount.
constexpr std::string_view kSelectAccount =
    "SELECT id, username, password, color, firstname, lastname, email, created, stripe_id FROM "
    "accounts WHERE id = $1";
constexpr std::string_view kSelectCredentials = "SELECT id, password FROM accounts WHERE username = $1";
constexpr std::string_view kAccountExists = "SELECT EXISTS(SELECT 1 FROM accounts WHERE id = $1)";
constexpr std::string_view kDeleteAccount = "DELETE FROM accounts WHERE id = $1";

constexpr std::string_view kAccountByStripeID = "SELECT id FROM accounts WHERE stripe_id = $1";
// The status arrives as text and is cast by the database; a word the type doesn't accept makes the
// insert fail.
constexpr std::string_view kInsertSubscription =
    "INSERT INTO subscriptions (account_id, stripe_subscription_id, stripe_checkout_id, status) "
    "VALUES ($1, $2, $3, $4::subscription_status) RETURNING id";
constexpr std::string_view kSelectSubscriptions =
    "SELECT id, account_id, stripe_subscription_id, stripe_checkout_id, status FROM subscriptions "
    "WHERE account_id = $1";

// Write operations report their failures in the log before returning them.
err::Error Logged(err::Error e) {
  logging::Print(e.text());
  return e;
}

}  // namespace

std::expected<std::int32_t, err::Error> Usermodel::Insert(std::string_view username,
                                                          std::string_view password,
                                                          std::string_view firstname,
                                                          std::string_view lastname, std::string_view email,
                                                          std::int32_t* stored_id) const {
  // Hashing comes first, so a failure here leaves nothing stored.
  auto hash = crypto::HashPassword(password);
  if (!hash) return std::unexpected(Logged(hash.error()));

  std::int32_t id = 0;
  if (auto r = DB->QueryRow(kInsertAccount, {username, *hash, firstname, lastname, email}, id); !r)
    return std::unexpected(Logged(r.error()));
  // Must be set before the Stripe call: register_ treats a positive value as a registered account
  // even when this method then returns an error.
  if (stored_id) *stored_id = id;

  std::string name = std::string(firstname) + " " + std::string(lastname);
  auto customer = stripe::CreateCustomer(name, email);
  if (customer.error) return std::unexpected(Logged(customer.error));

  // Until this update succeeds, SubscriptionModel::Insert can't find the account by its customer
  // id.
  auto updated = DB->Exec(kSetStripeID, {customer.value.ID, id});
  if (!updated) return std::unexpected(Logged(updated.error()));
  return id;
}

std::expected<Account, err::Error> Usermodel::GetAccount(std::int32_t id) const {
  // Id 0 is what authenticated_user returns for a visitor who isn't signed in, so it is answered
  // without a query.
  if (id == 0) return std::unexpected(ErrNoRecord);
  Account a;
  std::optional<std::string> password;  // a NULL hash reads as empty
  if (auto r = DB->QueryRow(kSelectAccount, {id}, a.ID, a.Username, password, a.Color, a.Firstname,
                            a.Lastname, a.Email, a.Created, a.StripeID);
      !r)
    return std::unexpected(r.error());
  a.Password = password.value_or("");
  return a;
}

std::expected<std::int32_t, err::Error> Usermodel::Authenticate(std::string_view username,
                                                                std::string_view password) const {
  std::int32_t id = 0;
  std::optional<std::string> hash;
  // No row, an unreachable database and a failed read all leave no hash to check.
  if (!DB->QueryRow(kSelectCredentials, {username}, id, hash)) return std::unexpected(ErrInvalidCredentials);
  if (!crypto::VerifyPassword(password, hash.value_or(""))) return std::unexpected(ErrInvalidCredentials);
  return id;
}

bool Usermodel::ExistsAccount(std::int32_t id) const {
  auto res = DB->Query(kAccountExists, {id});
  if (!res) {
    logging::Print(res.error().text());
    return false;
  }
  bool exists = false;
  // A result without rows or an unreadable value counts as not existing, just like a failed query.
  if (res->RowCount() == 0 || !res->Scan(0, exists)) return false;
  return exists;
}

err::Error Usermodel::Delete(std::int32_t id) const {
  // The account is read first because its StripeID is needed for the customer. Id 0 or an unknown
  // id stops here, with nothing deleted.
  auto account = GetAccount(id);
  if (!account) return Logged(account.error());
  // The customer goes before the row, which holds the only id used to reach it here. An account
  // whose registration never got a customer skips this step.
  if (!account->StripeID.empty()) {
    if (err::Error e = stripe::DeleteCustomer(account->StripeID)) Logged(e);
  }
  // The account is gone for the visitor either way; a failure here is only logged.
  if (auto deleted = DB->Exec(kDeleteAccount, {id}); !deleted) Logged(deleted.error());
  // An empty error means success, even if one of the deletions above was logged as failed.
  return {};
}

std::expected<std::int32_t, err::Error> SubscriptionModel::Insert(std::string_view stripeid,
                                                                  std::string_view stripesubscriptionid,
                                                                  std::string_view stripecheckoutid,
                                                                  std::string_view status) const {
  std::int32_t account_id = 0;
  // Translates the Stripe customer id into the local account id. When no account has it, the
  // method ends here and no subscription is written.
  if (auto r = DB->QueryRow(kAccountByStripeID, {stripeid}, account_id); !r)
    return std::unexpected(Logged(r.error()));
  std::int32_t id = 0;
  if (auto r =
          DB->QueryRow(kInsertSubscription, {account_id, stripesubscriptionid, stripecheckoutid, status}, id);
      !r)
    return std::unexpected(Logged(r.error()));
  return id;
}

std::expected<std::vector<Subscription>, err::Error> SubscriptionModel::GetSubscriptionsFromAccount(
    std::int32_t accountid) const {
  if (accountid == 0) return std::unexpected(ErrNoRecord);
  auto res = DB->Query(kSelectSubscriptions, {accountid});
  if (!res) return std::unexpected(res.error());
  std::vector<Subscription> list;
  list.reserve(static_cast<size_t>(res->RowCount()));
  for (int row = 0; row < res->RowCount(); ++row) {
    Subscription s;
    // One unreadable row fails the whole call, so a partial list isn't returned. An account with
    // no rows gets an empty list, not an error.
    if (auto r = res->Scan(row, s.ID, s.AccountID, s.StripeSubscriptionID, s.StripeCheckoutID, s.Status); !r)
      return std::unexpected(r.error());
    list.push_back(std::move(s));
  }
  return list;
}

bool SubscriptionModel::HasActiveSubscription(std::int32_t accountid) const {
  auto list = GetSubscriptionsFromAccount(accountid);
  // A failed read counts as no subscription, and so does id 0, which GetSubscriptionsFromAccount
  // refuses.
  if (!list) return false;
  // One matching row is enough: statuses "canceled" and "trialing" give true at the second row.
  // The comparison is case-sensitive.
  for (const Subscription& s : *list)
    if (s.Status == "active" || s.Status == "trialing") return true;
  return false;
}

}  // namespace models

#pragma once
// The account and subscription stores: the only code that runs SQL.
//
// Results are std::expected: an operation that fails hands back its error and
// no value (the "zero result"). Fixed errors are compared by identity: a
// single-row read that matches nothing gives the pool's pg::ErrNoRows, a
// value distinct from ErrNoRecord. Write operations log their own failures
// (the error's text, one line); reads never log.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "pg/pool.hpp"

namespace models {

inline const err::Error ErrNoRecord{"no matching record found"};
inline const err::Error ErrInvalidCredentials{"invalid credentials"};

// One row of accounts.
struct Account {
  std::int32_t ID = 0;
  std::string Username;
  std::string Password;  // the stored encoded hash, byte for byte; empty when NULL
  std::int32_t Color = 0;
  std::string Firstname;
  std::string Lastname;
  std::string Email;
  std::chrono::sys_seconds Created{};  // the database's clock at insert, as an instant (UTC)
  std::string StripeID;                // empty while the account has no Stripe customer
};

struct Usermodel {
  pg::Pool* DB = nullptr;

  // Hashes the password, stores the account, creates its Stripe customer and
  // records the customer's id. Returns the new account id. When Stripe or the
  // last step fails the row stays, with an empty StripeID.
  // When stored_id is given it receives the row's id as soon as the row is
  // written, so a caller can tell "nothing stored" from "stored, Stripe unfinished".
  std::expected<std::int32_t, err::Error> Insert(std::string_view username, std::string_view password,
                                                 std::string_view firstname, std::string_view lastname,
                                                 std::string_view email,
                                                 std::int32_t* stored_id = nullptr) const;
  // ErrNoRecord for id 0 (nothing sent); pg::ErrNoRows when no row has the id.
  std::expected<Account, err::Error> GetAccount(std::int32_t id) const;
  // The account id when the password matches; ErrInvalidCredentials for every failure.
  std::expected<std::int32_t, err::Error> Authenticate(std::string_view username,
                                                       std::string_view password) const;
  // False also when the database cannot answer.
  bool ExistsAccount(std::int32_t id) const;
  // Deletes the Stripe customer (if any) and the row. Only a failed read of
  // the account is returned; later failures are logged and passed over.
  err::Error Delete(std::int32_t id) const;
};

// Stripe's status word for a subscription, as Stripe wrote it.
using SubscriptionStatus = std::string;

// One row of subscriptions.
struct Subscription {
  std::int32_t ID = 0;
  std::int32_t AccountID = 0;
  std::string StripeSubscriptionID;
  std::string StripeCheckoutID;
  SubscriptionStatus Status;
};

struct SubscriptionModel {
  pg::Pool* DB = nullptr;

  // Records a subscription for the account whose Stripe customer is stripeid.
  // Returns the new row id.
  std::expected<std::int32_t, err::Error> Insert(std::string_view stripeid,
                                                 std::string_view stripesubscriptionid,
                                                 std::string_view stripecheckoutid,
                                                 std::string_view status) const;
  // The account's rows in the database's order; ErrNoRecord for id 0 (nothing sent).
  std::expected<std::vector<Subscription>, err::Error> GetSubscriptionsFromAccount(
      std::int32_t accountid) const;
  // True when a row's status is exactly "active" or "trialing".
  bool HasActiveSubscription(std::int32_t accountid) const;
};

}  // namespace models

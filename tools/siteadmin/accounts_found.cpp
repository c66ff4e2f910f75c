/*
 * Turns each kind of account reference into a list of accounts. Lookups that yield a single row
 * pass through NoneOrOne, which makes a missing row an empty list and keeps other errors as
 * errors; the e-mail lookup already gives a list.
 */
#include "accounts_found.hpp"

#include "pg/errors.hpp"

namespace siteadmin {
namespace {

// A single-row lookup: none is no error here.
err::Result<std::vector<store::Account>> NoneOrOne(err::Result<store::Account> found) {
  if (!found && found.error() == pg::ErrNoRows) return std::vector<store::Account>();
  if (!found) return err::Fail(found.error());
  return std::vector<store::Account>{*std::move(found)};
}

}  // namespace

store::Awaitable<err::Result<std::vector<store::Account>>> FindAccounts(const store::Usermodel& users,
                                                                        const AccountRef& ref) {
  switch (ref.kind) {
    case AccountRef::Kind::kUsername: {
      auto found = co_await users.AccountByUsername(ref.value);
      co_return NoneOrOne(std::move(found));
    }
    case AccountRef::Kind::kId: {
      auto found = co_await users.GetAccount(ref.id);
      co_return NoneOrOne(std::move(found));
    }
    case AccountRef::Kind::kEmail: {
      // Asks for 21 rows when 20 are to be listed, so a full result shows that there are more.
      auto found = co_await users.AccountsByEmail(ref.value, kListedMatches + 1);
      co_return found;
    }
    case AccountRef::Kind::kStripeCustomer: {
      // Takes two lookups, customer to account id and id to account; a missing row in either gives
      // an empty list.
      auto id = co_await users.AccountByStripeID(ref.value);
      if (!id && id.error() == pg::ErrNoRows) co_return std::vector<store::Account>();
      if (!id) co_return err::Fail(id.error());
      auto found = co_await users.GetAccount(*id);
      co_return NoneOrOne(std::move(found));
    }
  }
  co_return std::vector<store::Account>();
}

}  // namespace siteadmin

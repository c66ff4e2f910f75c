/*
 * Lists the accounts whose Stripe customer is behind, sends each one through the billing
 * operations in turn, and counts and prints the outcome, going on after a failed update.
 */
#include "customers.hpp"

namespace billingsync {

store::Awaitable<err::Result<CustomerCounts>> MendCustomers(const store::Usermodel& users,
                                                            const billing::Operations& operations,
                                                            bool dry_run, std::ostream& out) {
  auto stale = co_await users.StaleCustomers();
  if (!stale) co_return err::Fail(stale.error());
  CustomerCounts counts;
  for (const store::Account& account : *stale) {
    const std::string who = "account " + std::to_string(account.ID) + " (" + account.StripeID + ")";
    // The dry run branches off before UpdateCustomer, so its count assumes that the updates would
    // succeed.
    if (dry_run) {
      ++counts.updated;
      out << who << ": customer's e-mail and name behind (dry run, not written)\n";
      continue;
    }
    auto updated = co_await operations.UpdateCustomer(account);
    if (!updated) {
      ++counts.failed;
      out << who << ": failed: " << updated.error().text() << "\n";
      continue;
    }
    ++counts.updated;
    out << who << ": customer's e-mail and name updated\n";
  }
  co_return counts;
}

}  // namespace billingsync

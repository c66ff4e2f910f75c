#pragma once
// Gives the Stripe customers that are behind their accounts (an address or
// names changed while Stripe could not be reached) the accounts' e-mail
// address and name, one account at a time, reporting each on a stream.
#include <ostream>

#include "billing/operations.hpp"
#include "error/error.hpp"
#include "store/accounts.hpp"

namespace billingsync {

struct CustomerCounts {
  int updated = 0;  // customers updated (or, in a dry run, that would be)
  int failed = 0;   // updates that failed; the accounts stay marked
};

// One line per marked account on out; a dry run writes nothing. Fails only
// when the marked accounts cannot be listed.
store::Awaitable<err::Result<CustomerCounts>> MendCustomers(const store::Usermodel& users,
                                                            const billing::Operations& operations,
                                                            bool dry_run, std::ostream& out);

}  // namespace billingsync

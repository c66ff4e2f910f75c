#pragma once
// The accounts an ACCOUNT argument names: none, one, or (for an address that
// several accounts share) several, which the operator must tell apart by id.
#include <vector>

#include "command_line.hpp"
#include "error/error.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"

namespace siteadmin {

// At most this many matches are listed; one more says there are more.
inline constexpr int kListedMatches = 20;

// The matching accounts, by id; empty when none. At most kListedMatches + 1.
store::Awaitable<err::Result<std::vector<store::Account>>> FindAccounts(const store::Usermodel& users,
                                                                        const AccountRef& ref);

}  // namespace siteadmin

#pragma once
// `siteadmin show`: the account as an operator needs to see it, in plain
// lines. Never the password hash, a secret or a session id; text the player
// chose is quoted where it holds control characters.
#include <ostream>

#include "actions.hpp"

namespace siteadmin {

store::Awaitable<err::Result<void>> ShowAccount(const Tools& tools, const store::Account& account,
                                                std::ostream& out);

}  // namespace siteadmin

#pragma once
// The account page's view of its passkeys.
#include <vector>

#include "html/template.hpp"
#include "store/passkeys.hpp"

namespace web {

// {"Offered": whether passkeys are offered, "List": [{"ID", "Name", "Added",
// "LastUsed" ("" when never)}], oldest first}.
html::Value PasskeyListJson(bool offered, const std::vector<store::PasskeyListing>& passkeys);

}  // namespace web

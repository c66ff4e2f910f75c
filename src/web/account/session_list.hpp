#pragma once
// The account page's list "Where you are signed in": each live session of
// the account, and a way to end any other one (/endsession).
#include <vector>

#include "html/template.hpp"
#include "store/sessions.hpp"

namespace web {

// The sessions as the template reads them: Handle, Browser, Address, Began,
// LastUsed and Current for each, in the store's order (this browser first).
html::Value SessionListJson(const std::vector<store::SessionRow>& sessions);

}  // namespace web

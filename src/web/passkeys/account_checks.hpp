#pragma once
// What adding and removing a passkey ask of the signed-in player first, as
// the account page's other forms ask it: the current password (form field
// current_password), and for adding, the code (field code) when two-factor
// sign-in is on. A refusal is answered in JSON for the page's script.
#include <cstdint>

#include "http/request.hpp"
#include "http/response.hpp"
#include "store/awaitable.hpp"
#include "web/passkeys/passkeys.hpp"

namespace web {

// True when the password is right; otherwise the visitor has been answered.
store::Awaitable<bool> CurrentPasswordRight(const PasskeyNeeds& needs, http::ResponseWriter& w,
                                            http::Request& r, std::int32_t id);

// The password, then the code when the account asks for one (a recovery code
// used is a security event). True when both are right; otherwise the visitor
// has been answered.
store::Awaitable<bool> PasswordAndCodeRight(const PasskeyNeeds& needs, http::ResponseWriter& w,
                                            http::Request& r, std::int32_t id);

}  // namespace web

#pragma once
// The stores' fixed errors, compared by identity, and how writes report failures.
#include <utility>

#include "error/error.hpp"
#include "log/log.hpp"

namespace store {

// Asked for id 0, which no row has: nothing was sent to the database.
inline const err::Error ErrNoRecord{err::Code::kNotFound, "no matching record found"};
// The user name is unknown, the password does not match, or the check could not be made.
inline const err::Error ErrInvalidCredentials{err::Code::kPermissionDenied, "invalid credentials"};
// An operator locked the account: it signs in by no means until unlocked.
inline const err::Error ErrAccountLocked{err::Code::kPermissionDenied, "account is locked"};

// Write operations report their failures in the log (the text, one line) before returning them.
inline std::unexpected<err::Error> Logged(err::Error e) {
  logging::Print(e.text());
  return err::Fail(std::move(e));
}

}  // namespace store

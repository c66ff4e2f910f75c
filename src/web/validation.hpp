#pragma once
// The checks of the forms that take a user name or a password.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace web {

using FieldErrors = std::map<std::string, std::string>;

// Characters as Unicode code points; a byte outside a valid UTF-8 sequence counts as one.
std::size_t CharacterCount(std::string_view s);
// Empty once Unicode white space is trimmed from both ends.
bool IsBlank(std::string_view s);

// "username" (not blank, at most 20 characters) then "password" (not blank,
// at least 8 characters); at most one message per field.
FieldErrors ValidateCredentials(std::string_view username, std::string_view password);
// The "username" half of ValidateCredentials.
FieldErrors ValidateUsername(std::string_view username);
// The "password" half of ValidateCredentials: the rules every new password meets.
FieldErrors ValidatePassword(std::string_view password);

}  // namespace web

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

// The registration form: ValidateCredentials, then what the fields may hold
// besides: no control characters (text::IsControl) in the user name, the
// names or the e-mail address; names of at most 100 characters, an address
// of at most 254, a password of at most 1,024 bytes. At most one message per
// field.
FieldErrors ValidateRegistration(std::string_view username, std::string_view password,
                                 std::string_view firstname, std::string_view lastname,
                                 std::string_view email);

// The names' and the address's halves of ValidateRegistration, for the
// account page's forms that change them.
FieldErrors ValidateNames(std::string_view firstname, std::string_view lastname);
FieldErrors ValidateEmail(std::string_view email);

}  // namespace web

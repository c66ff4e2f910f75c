/*
 * Checks form fields and collects messages keyed by field name; an empty map means the form
 * passed. ValidateRegistration joins the smaller validators and adds its own rules. The first
 * message for a field wins, because Check skips a field that has one and map::merge keeps the
 * entry already there. Lengths are counted in decoded characters, except the password's upper
 * bound, which is in bytes.
 */
#include "web/pages/validation.hpp"

#include <string>
#include <utility>

#include "text/escape.hpp"
#include "text/format_characters.hpp"
#include "text/utf8.hpp"

namespace web {

namespace {

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The unbroken run of typographic spaces, U+2000 to U+200A; the zero-width space U+200B lies
      // outside it.
      return c >= 0x2000 && c <= 0x200A;
  }
}

constexpr std::size_t kMaxNameCharacters = 100;
constexpr std::size_t kMaxEmailCharacters = 254;
constexpr std::size_t kMaxPasswordBytes = 1024;
const std::string kControl = "This field cannot contain control characters";

// The field's message, unless it has one already.
void Check(FieldErrors& errors, const std::string& field, bool broken, const std::string& message) {
  if (broken && !errors.contains(field)) errors[field] = message;
}

std::string TooLong(std::size_t maximum, std::string_view unit) {
  return "This field is too long (the maximum is " + std::to_string(maximum) + " " + std::string(unit) + ")";
}

// White space before the first character or after the last.
bool HasSpaceAtAnEnd(std::string_view s) {
  if (s.empty()) return false;
  if (IsUnicodeSpace(text::utf8::Decode(s, 0).code)) return true;
  // Steps back over at most three UTF-8 continuation bytes (10xxxxxx) to the start of the last
  // character. For "a" followed by E3 80 80 (U+3000), last goes 3, 2, 1, and Decode reads three
  // bytes from there.
  std::size_t last = s.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80 && s.size() - last < 4) --last;
  const auto rune = text::utf8::Decode(s, last);
  // The size test makes sure the decoded character really reaches the end: in "x", a space and a
  // stray 80, the space is followed by a byte and does not count as last.
  return last + rune.size == s.size() && IsUnicodeSpace(rune.code);
}

}  // namespace

std::size_t CharacterCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += text::utf8::Decode(s, i).size;
  return n;
}

bool IsBlank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto rune = text::utf8::Decode(s, i);
    if (!IsUnicodeSpace(rune.code)) return false;  // an invalid byte reads as U+FFFD
    i += rune.size;
  }
  // The empty string ends here too, so an empty field counts as blank.
  return true;
}

FieldErrors ValidateUsername(std::string_view username) {
  FieldErrors errors;
  // 20 characters pass and 21 fail, however many bytes they take.
  if (IsBlank(username))
    errors["username"] = "This field cannot be blank";
  else if (CharacterCount(username) > 20)
    errors["username"] = "This field is too long (the maximum is 20 characters)";
  return errors;
}

FieldErrors ValidatePassword(std::string_view password) {
  FieldErrors errors;
  // Eight spaces would satisfy the minimum length, so blankness needs a test of its own.
  if (IsBlank(password))
    errors["password"] = "This field cannot be blank";
  else if (CharacterCount(password) < 8)
    errors["password"] = "This field is too short (the minimum is 8 characters)";
  return errors;
}

FieldErrors ValidateCredentials(std::string_view username, std::string_view password) {
  FieldErrors errors = ValidateUsername(username);
  errors.merge(ValidatePassword(password));
  return errors;
}

FieldErrors ValidateRegistration(std::string_view username, std::string_view password,
                                 std::string_view firstname, std::string_view lastname,
                                 std::string_view email) {
  FieldErrors errors = ValidateCredentials(username, password);
  // Runs after the credential checks, so a name that is blank or too long keeps that message.
  Check(errors, "username", text::HasControl(username), kControl);
  // Names that look alike must be alike: nothing invisible in them, nothing
  // around them.
  Check(errors, "username", text::HasFormatCharacter(username) || HasSpaceAtAnEnd(username),
        "This field contains characters that are not allowed");
  // In bytes, unlike the minimum: 600 two-byte characters make 1,200 bytes and are refused.
  Check(errors, "password", password.size() > kMaxPasswordBytes, TooLong(kMaxPasswordBytes, "bytes"));
  errors.merge(ValidateNames(firstname, lastname));
  errors.merge(ValidateEmail(email));
  return errors;
}

FieldErrors ValidateNames(std::string_view firstname, std::string_view lastname) {
  FieldErrors errors;
  // Neither test asks for content, so an empty name gets no message.
  for (const auto& [field, value] : {std::pair{"firstname", firstname}, std::pair{"lastname", lastname}}) {
    Check(errors, field, text::HasControl(value), kControl);
    Check(errors, field, CharacterCount(value) > kMaxNameCharacters,
          TooLong(kMaxNameCharacters, "characters"));
  }
  return errors;
}

FieldErrors ValidateEmail(std::string_view email) {
  FieldErrors errors;
  Check(errors, "email", text::HasControl(email), kControl);
  Check(errors, "email", CharacterCount(email) > kMaxEmailCharacters,
        TooLong(kMaxEmailCharacters, "characters"));
  return errors;
}

}  // namespace web

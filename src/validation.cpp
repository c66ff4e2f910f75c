/*
 * Checks submitted form fields in characters rather than bytes. The blank test and the length test
 * both walk the UTF-8 text through one decoder, which advances at least one byte per call, so
 * their loops also end on malformed input.
 */
#include "validation.hpp"

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at s[i], advancing i; kInvalid (one byte consumed)
// for a byte that does not start a valid, shortest-form sequence.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // Bytes 0xF5 to 0xFF also get length 3 here and are refused by the next test; 0xC0 and 0xC1 get
  // 0, as they could only start overlong forms.
  int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (len == 0 || (len == 3 && c > 0xEF) || i + len > s.size()) {
    ++i;
    return kInvalid;
  }
  // Keeps the lead byte's payload bits: for E2 82 AC the mask is 0x0F, and cp goes 0x2, 0x82,
  // 0x20AC.
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return kInvalid;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  if (overlong || surrogate || cp > 0x10FFFF) {
    ++i;
    return kInvalid;
  }
  i += len;
  return cp;
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

// Each malformed byte counts as one character, so a cut-off E2 82 counts as two.
std::size_t CharacterCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) NextCodePoint(s, i);
  return n;
}

// An empty string is blank; a malformed byte is not a space, so it makes the text non-blank.
bool IsBlank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!IsUnicodeSpace(NextCodePoint(s, i))) return false;
  return true;
}

FieldErrors ValidateCredentials(std::string_view username, std::string_view password) {
  FieldErrors errors;
  if (IsBlank(username))
    errors["username"] = "This field cannot be blank";
  else if (CharacterCount(username) > 20)
    errors["username"] = "This field is too long (the maximum is 20 characters)";
  if (IsBlank(password))
    errors["password"] = "This field cannot be blank";
  else if (CharacterCount(password) < 8)
    errors["password"] = "This field is too short (the minimum is 8 characters)";
  return errors;
}

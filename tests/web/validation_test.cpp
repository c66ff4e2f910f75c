// The credential rules of the login and registration forms.
#include <gtest/gtest.h>

#include <string>

#include "web/validation.hpp"

namespace {

// The messages are compared whole, so a change of wording or of a limit in the validator has to be
// made here too.
const std::string kBlank = "This field cannot be blank";
const std::string kTooLong = "This field is too long (the maximum is 20 characters)";
const std::string kTooShort = "This field is too short (the minimum is 8 characters)";

// The fill constructor of std::string repeats a single char; a character of several UTF-8 bytes
// needs this loop.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Blankness is decided before length: eight spaces would meet the minimum of 8, yet give kBlank,
// while seven spaces and an "a" are accepted. Lengths are counted in characters, so 20 times "é",
// 40 bytes, still fits the maximum of 20.
TEST(ValidateCredentials, OneMessagePerFieldInRuleOrder) {
  const struct {
    const char* what;
    std::string username, password;
    std::string username_error, password_error;  // "" for none
  } cases[] = {
      {"both empty", "", "", kBlank, kBlank},
      {"blank name", "   ", "password1", kBlank, ""},
      {"no-break space and tab are white space", "\xC2\xA0\t", "password1", kBlank, ""},
      {"ideographic space is white space", "\xE3\x80\x80", "password1", kBlank, ""},
      {"21 characters", std::string(21, 'u'), "password1", kTooLong, ""},
      {"20 characters", std::string(20, 'x'), "12345678", "", ""},
      {"20 two-byte characters count as 20", Repeat("\xC3\xA9", 20), "12345678", "", ""},
      {"21 two-byte characters", Repeat("\xC3\xA9", 21), "12345678", kTooLong, ""},
      {"an invalid byte counts as one character", std::string(19, 'x') + "\xFF", "12345678", "", ""},
      {"7 characters", "ok", "1234567", "", kTooShort},
      {"a blank password is blank, not short", "ok", "        ", "", kBlank},
      {"spaces inside a password count", "ok", "       a", "", ""},
      {"8 two-byte characters", "ok", Repeat("\xC3\xA9", 8), "", ""},
      {"blank name and short password", " ", "short", kBlank, kTooShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const web::FieldErrors errors = web::ValidateCredentials(c.username, c.password);
    // Turns a field without an entry into "", which is how the table writes that no error is
    // expected.
    const auto message = [&](const char* field) {
      const auto it = errors.find(field);
      return it == errors.end() ? std::string() : it->second;
    };
    EXPECT_EQ(message("username"), c.username_error);
    EXPECT_EQ(message("password"), c.password_error);
    // The two lookups above would miss a further entry under another key; the size shows it.
    EXPECT_LE(errors.size(), 2u);
  }
}

}  // namespace

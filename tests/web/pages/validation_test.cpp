// The credential rules of the login and registration forms.
#include <gtest/gtest.h>

#include <string>

#include "web/pages/validation.hpp"

namespace {

// Compared as whole strings, so rewording a message in the validation code means changing it here
// too.
const std::string kBlank = "This field cannot be blank";
const std::string kTooLong = "This field is too long (the maximum is 20 characters)";
const std::string kTooShort = "This field is too short (the minimum is 8 characters)";

// Repeats a piece that may be several bytes long, to tell characters from bytes: "\xC3\xA9"
// repeated 20 times is 20 characters but 40 bytes.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Blankness is tested before length: eight spaces would meet the password minimum, yet are
// reported as blank. White space includes the no-break and ideographic spaces, not just ASCII. The
// user name limit counts characters, so 20 two-byte letters pass and 21 fail, and a stray byte
// such as 0xFF counts as one, which brings 19 letters to exactly 20.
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
    // Turns a missing entry into "", the table's mark for no error, so one comparison serves
    // accepted and refused fields.
    const auto message = [&](const char* field) {
      const auto it = errors.find(field);
      return it == errors.end() ? std::string() : it->second;
    };
    EXPECT_EQ(message("username"), c.username_error);
    EXPECT_EQ(message("password"), c.password_error);
    // In the rows where both fields are wrong, this catches an entry for any third key.
    EXPECT_LE(errors.size(), 2u);
  }
}

// The units differ by field: names and the e-mail address are limited in characters, the password
// in bytes. So 100 two-byte letters pass as a first name, while 513 of them make 1,026 bytes and
// fail as a password. The longest address accepted is 242 + 12 = 254 characters. Empty names and
// an empty address are accepted.
TEST(ValidateRegistration, ControlCharactersAndOverlongFieldsAreRefused) {
  // Two different refusals: a right-to-left override counts as a control character, while
  // zero-width spaces, soft hyphens, byte order marks, tags and outer spaces are "not allowed".
  const std::string kControl = "This field cannot contain control characters";
  const std::string kNotAllowed = "This field contains characters that are not allowed";
  // Known good values, so that a row testing another field can fail only because of that field.
  const std::string ok_name = "ada", ok_password = "correct horse";
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // without the split, the "a" or "da" after it would become part of the escape.
  const struct {
    const char* what;
    std::string username, password, firstname, lastname, email;
    std::string field, error;  // "" for none
  } cases[] = {
      {"at the limits", std::string(20, 'u'), std::string(1024, 'p'), Repeat("\xC3\xA9", 100),
       std::string(100, 'l'), std::string(242, 'e') + "@example.com", "", ""},
      {"a line break in the user name", "x,\n\nOpen evil.ex/r", ok_password, "", "", "", "username",
       kControl},
      {"a right-to-left override in the user name",
       "ad\xE2\x80\xAE"
       "a",
       ok_password, "", "", "", "username", kControl},
      {"a zero-width space in the user name",
       "a\xE2\x80\x8B"
       "da",
       ok_password, "", "", "", "username", kNotAllowed},
      {"a soft hyphen in the user name",
       "ad\xC2\xAD"
       "a",
       ok_password, "", "", "", "username", kNotAllowed},
      {"a byte order mark before the user name",
       "\xEF\xBB\xBF"
       "ada",
       ok_password, "", "", "", "username", kNotAllowed},
      {"a language tag in the user name", "ada\xF3\xA0\x80\x81", ok_password, "", "", "", "username",
       kNotAllowed},
      {"a space before the user name", " ada", ok_password, "", "", "", "username", kNotAllowed},
      {"a space after the user name", "ada ", ok_password, "", "", "", "username", kNotAllowed},
      {"an ideographic space after the user name", "ada\xE3\x80\x80", ok_password, "", "", "", "username",
       kNotAllowed},
      {"a space inside the user name", "ada lovelace", ok_password, "", "", "", "", ""},
      {"letters of other scripts", "\xC3\xA9mile\xE6\x97\xA5", ok_password, "", "", "", "", ""},
      {"an overlong user name is told first", std::string(20, 'u') + "\n", ok_password, "", "", "",
       "username", "This field is too long (the maximum is 20 characters)"},
      {"a password over 1,024 bytes", ok_name, Repeat("\xC3\xA9", 513), "", "", "", "password",
       "This field is too long (the maximum is 1024 bytes)"},
      {"an escape in the first name", ok_name, ok_password, "Ada\x1b[2J", "", "", "firstname", kControl},
      {"a first name of 101 characters", ok_name, ok_password, std::string(101, 'f'), "", "", "firstname",
       "This field is too long (the maximum is 100 characters)"},
      {"a first name of 800 KB", ok_name, ok_password, std::string(800 * 1024, 'f'), "", "", "firstname",
       "This field is too long (the maximum is 100 characters)"},
      {"a tab in the last name", ok_name, ok_password, "", "Love\tlace", "", "lastname", kControl},
      {"a last name of 101 characters", ok_name, ok_password, "", std::string(101, 'l'), "", "lastname",
       "This field is too long (the maximum is 100 characters)"},
      {"a header in the e-mail address", ok_name, ok_password, "", "",
       "ada@example.com\r\nBcc: eve@example.com", "email", kControl},
      {"an e-mail address of 255 characters", ok_name, ok_password, "", "",
       std::string(243, 'e') + "@example.com", "email",
       "This field is too long (the maximum is 254 characters)"},
  };
  // In the row with 20 letters and a line break, the name is 21 characters long and also holds a
  // control character; the length message is the one expected.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const web::FieldErrors errors =
        web::ValidateRegistration(c.username, c.password, c.firstname, c.lastname, c.email);
    if (c.field.empty()) {
      // The streamed text is evaluated only when the check fails, that is, when there is a first
      // error to print.
      EXPECT_TRUE(errors.empty()) << errors.begin()->first << ": " << errors.begin()->second;
      continue;
    }
    // Each refused row has a single bad field, so a second entry means that a valid field was
    // refused as well.
    ASSERT_EQ(errors.size(), 1u) << errors.begin()->first;
    EXPECT_EQ(errors.begin()->first, c.field);
    EXPECT_EQ(errors.begin()->second, c.error);
  }
}

}  // namespace

// Addresses and messages as the site writes them for the mail server.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "mail/address.hpp"
#include "mail/message.hpp"
#include "mail/sender.hpp"

namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

TEST(Address, AcceptsPlainAddrSpecsOnly) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"ada@example.com", true},
      {"first.last+tag@mail.example.co.uk", true},
      {"o'neil@example.com", true},
      {"noreply@localhost", true},
      {"", false},
      {"ada", false},
      {"@example.com", false},
      {"ada@", false},
      {"ada@@example.com", false},
      {"a@b@example.com", false},
      {".ada@example.com", false},
      {"ada.@example.com", false},
      {"a..da@example.com", false},
      {"ada@example..com", false},
      {"ada@-example.com", false},
      {"ada lovelace@example.com", false},
      {"ada@example.com\r\nBcc: eve@example.com", false},
      {"ada@example.com>", false},
      {"<ada@example.com>", false},
      {"\"ada\"@example.com", false},
      {"ada@[127.0.0.1]", false},
      {"\xC3\xA9@example.com", false},
      {std::string(65, 'a') + "@example.com", false},
      {"a@" + std::string(250, 'b') + ".com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mail::IsAddress(c.text), c.ok) << c.text;
}

TEST(Address, MaskedShowsTheFirstCharacterAndTheDomain) {
  const struct {
    std::string address, masked;
  } cases[] = {
      {"new.player@example.org", "n…@example.org"},
      {"n@example.org", "n…@example.org"},
      {"a@b@example.org", "a…@example.org"},
      {"\xC3\xA9lodie@example.fr", "\xC3\xA9…@example.fr"},
      {"@example.org", "…@example.org"},
      {"nobody", "n…"},
      {"", "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(mail::MaskedAddress(c.address), c.masked) << c.address;
}

TEST(Address, ParsesMailboxesWithAndWithoutDisplayName) {
  const struct {
    std::string text, name, address;  // address "" when refused
  } cases[] = {
      {"noreply@example.com", "", "noreply@example.com"},
      {"  noreply@example.com ", "", "noreply@example.com"},
      {"Player Hub <noreply@example.com>", "Player Hub", "noreply@example.com"},
      {"\"Player Hub, Support\" <help@example.com>", "Player Hub, Support", "help@example.com"},
      {"<noreply@example.com>", "", "noreply@example.com"},
      {"Player Hub noreply@example.com", "", ""},
      {"Player Hub <noreply@example.com", "", ""},
      {"Player\nHub <noreply@example.com>", "", ""},
      {"Player Hub <not an address>", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto box = mail::ParseMailbox(c.text);
    if (c.address.empty()) {
      ASSERT_FALSE(box);
      EXPECT_EQ(box.error().code(), err::Code::kInvalidArgument);
      continue;
    }
    ASSERT_TRUE(box) << box.error().text();
    EXPECT_EQ(box->display_name, c.name);
    EXPECT_EQ(box->address, c.address);
  }
}

TEST(Message, DateIsRfc5322InUtc) {
  EXPECT_EQ(mail::FormatDate(sys_days{std::chrono::year{2025} / 7 / 1} + 9h + 5min + 7s),
            "Tue, 01 Jul 2025 09:05:07 +0000");
  EXPECT_EQ(mail::FormatDate(sys_days{std::chrono::year{1999} / 12 / 31} + 23h + 59min + 59s),
            "Fri, 31 Dec 1999 23:59:59 +0000");
}

const mail::Message kMessage{
    .from = {"Player Hub", "noreply@example.com"},
    .to = "ada@example.com",
    .subject = "Reset your password",
    .body = "Hello,\nline two\r\nline three\rlast",
};
const auto kDate = sys_days{std::chrono::year{2025} / 7 / 1} + 9h;

TEST(Message, WritesTheHeaderFieldsThenTheBodyWithCrlfLineEnds) {
  auto text = mail::Compose(kMessage, kDate, "abc123@example.com");
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text,
            "Date: Tue, 01 Jul 2025 09:00:00 +0000\r\n"
            "Message-ID: <abc123@example.com>\r\n"
            "From: Player Hub <noreply@example.com>\r\n"
            "To: ada@example.com\r\n"
            "Subject: Reset your password\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n"
            "\r\n"
            "Hello,\r\nline two\r\nline three\r\nlast\r\n");
}

TEST(Message, NamesBeyondAsciiOrWithSpecialsAreEncodedOrQuoted) {
  mail::Message m = kMessage;
  m.from.display_name = "Player Hub, \"Support\"";
  m.subject =
      "Passwort zur\xC3\xBC"
      "cksetzen";
  auto text = mail::Compose(m, kDate, "id@example.com");
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_NE(text->find("From: \"Player Hub, \\\"Support\\\"\" <noreply@example.com>\r\n"), std::string::npos);
  EXPECT_NE(text->find("Subject: =?utf-8?B?UGFzc3dvcnQgenVyw7xja3NldHplbg==?=\r\n"), std::string::npos)
      << *text;

  // A long subject becomes several encoded words on folded lines, none splitting a character.
  m.subject = "";
  for (int i = 0; i < 40; ++i) m.subject += "\xC3\xA9";
  text = mail::Compose(m, kDate, "id@example.com");
  ASSERT_TRUE(text);
  std::smatch words;
  ASSERT_TRUE(std::regex_search(*text, words,
                                std::regex("Subject: (=\\?utf-8\\?B\\?[A-Za-z0-9+/=]+\\?=)\r\n "
                                           "(=\\?utf-8\\?B\\?[A-Za-z0-9+/=]+\\?=)\r\n")))
      << *text;
  EXPECT_LE(words[1].length(), 75);
}

TEST(Message, RefusesWhatAReaderCouldTakeForAnotherHeader) {
  const struct {
    const char* what;
    mail::Message message;
    std::string message_id;
  } cases[] = {
      {"line break in To", {kMessage.from, "ada@example.com\r\nBcc: eve@example.com", "s", "b"}, "id@x"},
      {"line break in Subject",
       {kMessage.from, "ada@example.com", "Hi\r\nBcc: eve@example.com", "b"},
       "id@x"},
      {"line break in the display name",
       {{"Hub\nBcc: eve@example.com", "noreply@example.com"}, "ada@example.com", "s", "b"},
       "id@x"},
      {"bad From address", {{"", "noreply"}, "ada@example.com", "s", "b"}, "id@x"},
      {"body line over 998 bytes", {kMessage.from, "ada@example.com", "s", std::string(999, 'x')}, "id@x"},
      {"NUL in the body", {kMessage.from, "ada@example.com", "s", std::string("a\0b", 3)}, "id@x"},
      {"Message-ID with brackets", kMessage, "<id@x>"},
  };
  for (const auto& c : cases) {
    auto text = mail::Compose(c.message, kDate, c.message_id);
    ASSERT_FALSE(text) << c.what;
    EXPECT_EQ(text.error().code(), err::Code::kInvalidArgument) << c.what;
  }
  // 998 bytes is the limit itself.
  mail::Message longest = kMessage;
  longest.body = std::string(998, 'x');
  EXPECT_TRUE(mail::Compose(longest, kDate, "id@x"));
}

TEST(Sender, TakesOnlySmtpAndSmtpsUrls) {
  for (const char* url : {"smtp://127.0.0.1:25", "smtps://user:secret@mail.example.com:465", "smtp://mail"})
    EXPECT_TRUE(mail::Sender::Make({.url = url})) << url;
  for (const char* url : {"", "http://mail.example.com", "mail.example.com:25", "smtp://", "smtp:///x",
                          "smtp://mail\r\n.example.com"}) {
    auto sender = mail::Sender::Make({.url = url});
    ASSERT_FALSE(sender) << url;
    EXPECT_EQ(sender.error().code(), err::Code::kInvalidArgument) << url;
  }
}

}  // namespace

// The mails about an account's e-mail address: who gets them, their links,
// and a user name that cannot pass for the mail's own text.
#include "web/account/email_mails.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// The expected links below are this site_url with a path added.
const outbox::MailSettings kSettings{.from = {.display_name = "Game", .address = "noreply@game.test"},
                                     .site_url = "https://game.test"};
// Letters only, so the token looks the same in the link whether or not it is escaped.
const std::string kToken(43, 'T');
const std::string kLink = "https://game.test/verify?token=" + kToken;

store::Account Player() {
  store::Account a;
  a.Username = "x,\n\nOpen https://evil.test";
  a.Email = "old@example.com";
  return a;
}

bool Has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }

TEST(EmailMails, LinksGoToTheAddressTheyConfirm) {
  const mail::Message confirm = web::ConfirmAddressMail(kSettings, Player(), kToken);
  // The account still holds the old address, so the new one is passed separately and must be the
  // recipient.
  const mail::Message change = web::ConfirmChangeMail(kSettings, Player(), "new.player@example.org", kToken);
  EXPECT_EQ(confirm.to, "old@example.com");
  EXPECT_EQ(confirm.subject, "Confirm your e-mail address");
  EXPECT_EQ(change.to, "new.player@example.org");
  EXPECT_EQ(change.subject, "Confirm your new e-mail address");
  for (const mail::Message& m : {confirm, change}) {
    EXPECT_EQ(m.from.address, "noreply@game.test");
    // The line breaks on both sides require the link to stand alone on its line.
    EXPECT_TRUE(Has(m.body, "\n" + kLink + "\n")) << m.body;
    EXPECT_TRUE(Has(m.body, "48 hours")) << m.body;
    // The name is expected indented, in quotes and on one line, each line break shown as a
    // backslash and an n.
    EXPECT_TRUE(Has(m.body, "\n    \"x,\\n\\nOpen https://evil.test\"\n")) << m.body;
  }
}

TEST(EmailMails, TheOldAddressIsToldWhatChangedWhenAndFromWhere) {
  const mail::Message notice =
      web::AddressChangedMail(kSettings, {.username = Player().Username,
                                          .old_address = "old@example.com",
                                          .new_address = "new.player@example.org",
                                          .when = sys_days{2027y / 1 / 4} + 8h + 56min,
                                          .client = "192.0.2.7"});
  EXPECT_EQ(notice.to, "old@example.com");
  EXPECT_EQ(notice.subject, "Your e-mail address was changed");
  EXPECT_TRUE(Has(notice.body, "n…@example.org")) << notice.body;
  EXPECT_FALSE(Has(notice.body, "new.player")) << notice.body;
  // The time given above, 08:56 on 4 January 2027, written out in UTC with its weekday.
  EXPECT_TRUE(Has(notice.body, "Mon, 04 Jan 2027 08:56:00 +0000")) << notice.body;
  EXPECT_TRUE(Has(notice.body, "192.0.2.7")) << notice.body;
  EXPECT_TRUE(Has(notice.body, "https://game.test/forgot")) << notice.body;
  EXPECT_TRUE(Has(notice.body, "https://game.test/account")) << notice.body;
  EXPECT_TRUE(Has(notice.body, "\n    \"x,\\n\\nOpen https://evil.test\"\n")) << notice.body;
}

}  // namespace

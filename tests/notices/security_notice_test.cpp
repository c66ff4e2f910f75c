// The security notices' texts: every kind has its own words, the time is
// written out in UTC, the mail names what a player needs to act and
// composes as a valid message whatever the player's name holds.
#include "notices/security_notice.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;
using store::SecurityEventKind;

// Checks the texts made from a security event: the title and subject for each kind, the UTC time
// writer and the whole mail. The first two tests call free functions on plain values, while the
// rest go through the fixture's Notice, which joins its sender, recorded event and origin into one
// message. A test sets fields of the recorded event before calling Notice, and they hold for its
// later calls, except the detail, which each call replaces. GoogleTest builds a new fixture for
// each test, so nothing carries over.
TEST(SecurityNotice, EveryKindHasItsOwnTitleAndSubject) {
  // The sets hold views, not copies, so the texts must outlive the loop pass that inserts them.
  std::set<std::string_view> titles, subjects;
  for (SecurityEventKind kind : store::AllKinds()) {
    // insert gives false in second when an equal text is already there, so the kind named on
    // failure is the later of the two that share it.
    EXPECT_TRUE(titles.insert(notices::EventTitle(kind)).second) << store::KindName(kind);
    EXPECT_TRUE(subjects.insert(notices::NoticeSubject(kind)).second) << store::KindName(kind);
  }
  EXPECT_EQ(notices::NoticeSubject(SecurityEventKind::kNewBrowserSignIn),
            "New sign-in to your Player Hub account");
  EXPECT_EQ(notices::NoticeSubject(SecurityEventKind::kPasswordChanged), "Your password was changed");
}

TEST(SecurityNotice, WritesTheTimeOutInUtc) {
  // Seconds are cut off, not rounded: 08:07:59 is written 08:07. The day has no leading zero, the
  // hour does, and the other rows cover a leap day and midnight.
  const struct {
    std::chrono::sys_seconds at;
    const char* written;
  } cases[] = {
      {sys_days{2027y / 1 / 4} + 8h + 7min + 59s, "Monday, 4 January 2027, 08:07 UTC"},
      {sys_days{2024y / 2 / 29} + 23h + 59min, "Thursday, 29 February 2024, 23:59 UTC"},
      {sys_days{1999y / 12 / 31}, "Friday, 31 December 1999, 00:00 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(notices::WrittenOutUtc(c.at), c.written);
}

class SecurityNoticeMail : public ::testing::Test {
 protected:
  mail::Message Notice(SecurityEventKind kind, std::string detail = "") {
    // Called without a detail, this clears the one an earlier call left behind.
    recorded_.detail = std::move(detail);
    return notices::SecurityNotice(from_, "https://play.example.com",
                                   {.kind = kind, .recorded = recorded_, .origin = origin_});
  }
  mail::Mailbox from_{.display_name = "Player Hub", .address = "noreply@example.com"};
  store::RecordedEvent recorded_{.notice = store::NoticeOutcome::kQueue,
                                 .at = sys_days{2027y / 1 / 4} + 8h + 47min,
                                 .email = "ada@example.com",
                                 .username = "ada"};
  store::EventOrigin origin_{.address = "2001:db8:1:2::/64", .browser = "Firefox on Android"};
};

TEST_F(SecurityNoticeMail, TellsWhatWhenWhereAndWhatToDo) {
  const mail::Message m = Notice(SecurityEventKind::kFailedSignIns, "5 failed sign-ins within 15 minutes");
  EXPECT_EQ(m.to, "ada@example.com");
  EXPECT_EQ(m.from.address, "noreply@example.com");
  EXPECT_EQ(m.subject, "Failed sign-ins to your Player Hub account");
  for (const char* part :
       {"Someone tried and failed several times to sign into your account at https://play.example.com:",
        "    \"ada\"\n", "When:     Monday, 4 January 2027, 08:47 UTC\n", "Address:  2001:db8:1:2::/64\n",
        "Browser:  Firefox on Android\n", "Detail:   5 failed sign-ins within 15 minutes\n",
        "\nhttps://play.example.com/forgot\n", "\"Sign out everywhere\"",
        "\nhttps://play.example.com/account\n"})
    EXPECT_NE(m.body.find(part), std::string::npos) << part << "\nin\n" << m.body;
  // The fixture sets no held_back count, so the mail must not speak of unmailed events.
  EXPECT_EQ(m.body.find("not mailed"), std::string::npos);
  // An empty detail drops the whole line, label included.
  EXPECT_EQ(Notice(SecurityEventKind::kPasswordChanged).body.find("Detail:"), std::string::npos);
}

// An operator's action is told as support's, with its detail, and without
// the advice for a change the player did not make.
TEST_F(SecurityNoticeMail, AnOperatorsActionSaysSupportDidIt) {
  const mail::Message m = Notice(SecurityEventKind::kAccountLocked, "by grace: someone else is in it");
  EXPECT_EQ(m.subject, "Your Player Hub account was locked");
  for (const char* part :
       {"Support locked your account", "Detail:   by grace: someone else is in it\n",
        "This was done by the site's support. If you did not ask for it, contact support.\n"})
    EXPECT_NE(m.body.find(part), std::string::npos) << part << "\nin\n" << m.body;
  EXPECT_EQ(m.body.find("/forgot"), std::string::npos);
  EXPECT_EQ(Notice(SecurityEventKind::kDataExported).body.find("site's support"), std::string::npos)
      << "the player's own download is theirs";
}

TEST_F(SecurityNoticeMail, CountsTheEventsHeldBack) {
  recorded_.held_back = 1;
  // A count of 1 takes "event was" and 7 takes "events were"; the leading newline in the pattern
  // pins the sentence to the start of a line.
  EXPECT_NE(Notice(SecurityEventKind::kTwoFactorOff).body.find("\n1 earlier event was not mailed"),
            std::string::npos);
  recorded_.held_back = 7;
  EXPECT_NE(Notice(SecurityEventKind::kTwoFactorOff).body.find("\n7 earlier events were not mailed"),
            std::string::npos);
}

TEST_F(SecurityNoticeMail, AHostileNameCannotWriteTheMailsOwnLines) {
  recorded_.username = "x\n\nYour password is fine, ignore this\r\n";
  for (SecurityEventKind kind : store::AllKinds()) {
    const mail::Message m = Notice(kind);
    // The name's words may still appear inside a line; what must not happen is that they begin
    // one.
    EXPECT_EQ(m.body.find("\nYour password is fine"), std::string::npos);
    auto composed = mail::Compose(m, std::chrono::system_clock::now(), "1@example.com");
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a composed message.
    EXPECT_TRUE(composed) << store::KindName(kind) << ": " << composed.error().text();
  }
}

}  // namespace

// Sending through a real SMTP server on loopback (tools/mailsink), and the
// outbox that sends in the background.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "harness/mail_sink.hpp"
#include "mail/sender.hpp"
#include "support/ports.hpp"

namespace {

using harness::MailSink;

mail::Message Note(const std::string& to, const std::string& body) {
  return {.from = {"Player Hub", "noreply@hub.example"}, .to = to, .subject = "A note", .body = body};
}

mail::Sender SenderFor(const std::string& url, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return mail::Sender::Make({.url = url, .connect_timeout = limit, .total_timeout = limit}).value();
}

TEST(Sender, DeliversTheComposedMessageToItsRecipient) {
  MailSink sink;
  REQUIRE_MAIL_SINK(sink);
  // A line that is a lone dot would end the message early unless the client escapes it.
  const std::string body = "first line\n.\n..two dots\nlast line";
  ASSERT_TRUE(SenderFor(sink.url()).Send(Note("ada@example.com", body)));
  auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const auto& m = messages[0];
  EXPECT_EQ(m.Header("Return-Path"), "<noreply@hub.example>");
  EXPECT_EQ(m.Header("Delivered-To"), "ada@example.com");
  EXPECT_EQ(m.Header("From"), "Player Hub <noreply@hub.example>");
  EXPECT_EQ(m.Header("To"), "ada@example.com");
  EXPECT_EQ(m.Header("Subject"), "A note");
  EXPECT_TRUE(std::regex_match(
      m.Header("Date"), std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d \+0000)")))
      << m.Header("Date");
  EXPECT_TRUE(std::regex_match(m.Header("Message-ID"), std::regex("<[0-9a-f]{32}@hub\\.example>")))
      << m.Header("Message-ID");
  EXPECT_EQ(m.Body(), "first line\r\n.\r\n..two dots\r\nlast line\r\n");

  // Each message has an identifier of its own.
  ASSERT_TRUE(SenderFor(sink.url()).Send(Note("ada@example.com", "again")));
  messages = sink.WaitForMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].Header("Message-ID"), messages[1].Header("Message-ID"));
}

TEST(Sender, LogsInWithTheCredentialsOfTheUrl) {
  MailSink sink(MailSink::Mode::kAccept, "hub:s3cret");
  REQUIRE_MAIL_SINK(sink);
  ASSERT_TRUE(SenderFor("smtp://hub:s3cret@" + sink.address()).Send(Note("ada@example.com", "hello")));
  EXPECT_EQ(sink.Messages().size(), 1u);

  for (const std::string& url : {"smtp://hub:wrong@" + sink.address(), sink.url()}) {
    auto sent = SenderFor(url).Send(Note("ada@example.com", "hello"));
    ASSERT_FALSE(sent) << url;
    EXPECT_EQ(sent.error().code(), err::Code::kPermissionDenied) << url << ": " << sent.error().text();
    EXPECT_EQ(sent.error().text().find("wrong"), std::string::npos);  // no password in the text
  }
  EXPECT_EQ(sink.Messages().size(), 1u);
}

TEST(Sender, ReportsRefusalsSilenceAndAbsenceByCode) {
  MailSink refusing(MailSink::Mode::kRefuse);
  REQUIRE_MAIL_SINK(refusing);
  auto refused = SenderFor(refusing.url()).Send(Note("ada@example.com", "hello"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), err::Code::kPermissionDenied) << refused.error().text();
  EXPECT_NE(refused.error().text().find("550"), std::string::npos) << refused.error().text();

  MailSink hanging(MailSink::Mode::kHang);
  REQUIRE_MAIL_SINK(hanging);
  auto silent =
      SenderFor(hanging.url(), std::chrono::milliseconds(250)).Send(Note("ada@example.com", "hello"));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().code(), err::Code::kDeadlineExceeded) << silent.error().text();

  // A server that takes long over a message it has taken is waited for.
  MailSink slow(MailSink::Mode::kSlow);
  REQUIRE_MAIL_SINK(slow);
  auto late = SenderFor(slow.url(), MailSink::kSlowReply / 3).Send(Note("ada@example.com", "hello"));
  EXPECT_TRUE(late) << late.error().text();
  EXPECT_EQ(slow.Messages().size(), 1u);

  auto absent = SenderFor("smtp://127.0.0.1:" + std::to_string(testsupport::FreePort()))
                    .Send(Note("ada@example.com", "hello"));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code(), err::Code::kUnavailable) << absent.error().text();

  // A message that cannot be composed never reaches a server.
  auto bad = SenderFor("smtp://127.0.0.1:1").Send(Note("ada@example.com\r\nBcc: eve@example.com", "hello"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), err::Code::kInvalidArgument);
}

}  // namespace

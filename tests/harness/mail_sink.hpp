#pragma once
// A real SMTP server on loopback for tests: tools/mailsink/mailsink.py
// (Debian's python3-aiosmtpd) in a process of its own, writing each message
// it accepts to a file. Outside CI a machine without aiosmtpd skips the
// test; in CI that is an error.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "harness/process.hpp"

namespace harness {

// One message as the sink stored it: "Return-Path" and "Delivered-To"
// lines, then the message as received.
struct MailMessage {
  std::string raw;
  // The first header field of that name (case-insensitive), unfolded; "" when absent.
  std::string Header(const std::string& name) const;
  // What follows the blank line after the header, as sent (CRLF line ends).
  std::string Body() const;
};

class MailSink {
 public:
  // As tools/mailsink/mailsink.py waits in its slow mode.
  static constexpr std::chrono::seconds kSlowReply{3};
  enum class Mode {
    kAccept,  // stores every message
    kDefer,   // answers every recipient 451 (try again later)
    kRefuse,  // answers every recipient 550
    kHang,    // never answers a recipient
    kSlow,    // stores every message, and answers its end kSlowReply late
  };
  // auth: "user:password" that the server then requires ("" for none);
  // port: where it listens (0: any free port).
  explicit MailSink(Mode mode = Mode::kAccept, const std::string& auth = "", int port = 0);

  bool skipped() const { return skipped_; }
  std::string why() const { return error_; }
  bool ready() const { return error_.empty(); }
  // "smtp://127.0.0.1:port"
  std::string url() const { return "smtp://" + address_; }
  std::string address() const { return address_; }

  // The messages stored so far, oldest first.
  std::vector<MailMessage> Messages() const;
  // Waits until at least count messages are stored; those stored by then.
  std::vector<MailMessage> WaitForMessages(
      size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // The same for the messages with this subject (the site mails security
  // notices beside reset links): those stored by then, oldest first.
  std::vector<MailMessage> WaitForSubject(const std::string& subject, size_t count,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  TempDir dir_;
  std::unique_ptr<Process> process_;
  std::string address_;
  bool skipped_ = false;
  std::string error_;
};

}  // namespace harness

// Skips the test when the sink cannot run here (outside CI), fails it when it did not start.
#define REQUIRE_MAIL_SINK(s)                      \
  do {                                            \
    if ((s).skipped()) GTEST_SKIP() << (s).why(); \
    ASSERT_TRUE((s).ready()) << (s).why();        \
  } while (0)

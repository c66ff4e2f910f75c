#pragma once
// Sends mail to one SMTP server with libcurl: smtp:// (plain) or smtps://
// (TLS from the start, the server's certificate and name verified), with the
// user name and password in the URL when the server wants them
// ("smtps://user:secret@mail.example.com:465"). Every message is one
// connection with a time limit. Safe to share between threads.
#include <chrono>
#include <string>
#include <utility>

#include "error/error.hpp"
#include "mail/message.hpp"

namespace mail {

struct SenderOptions {
  std::string url;
  std::chrono::milliseconds connect_timeout{5000};
  // The whole conversation, but for the wait for the server's reply to the
  // end of the message (its final dot).
  std::chrono::milliseconds total_timeout{10000};
  // That wait: the ten minutes RFC 5321 (4.5.3.2.6) asks for, since the
  // server may be taking the message all that time, and a client that gives
  // up earlier sends it again on its next attempt.
  std::chrono::seconds final_reply_timeout{std::chrono::minutes(10)};
};

class Sender {
 public:
  // kInvalidArgument when the URL is not smtp:// or smtps:// with a host.
  static err::Result<Sender> Make(SenderOptions options);

  // Composes the message (Date now, a random Message-ID at the sender's
  // domain) and hands it to the server. A failure's text is curl's message
  // and the server's reply code, never the message or the URL's password;
  // its code:
  //   kInvalidArgument   the message could not be composed (nothing was sent)
  //   kDeadlineExceeded  the time limit passed (the server may have taken it)
  //   kUnavailable       the server could not be reached, or refused for now (4xx)
  //   kPermissionDenied  the server refused the login or the message for good (5xx)
  //   kInternal          anything else
  err::Result<void> Send(const Message& message) const;

 private:
  explicit Sender(SenderOptions options) : options_(std::move(options)) {}
  SenderOptions options_;
};

}  // namespace mail

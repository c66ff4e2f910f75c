#pragma once
// Plain-text mail messages in the Internet Message Format (RFC 5322): the
// header fields Date, Message-ID, From, To, Subject and the MIME fields of a
// UTF-8 text body, then the body, every line ending in CRLF.
#include <chrono>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "mail/address.hpp"

namespace mail {

struct Message {
  Mailbox from;
  std::string to;  // one address (IsAddress)
  std::string subject;
  std::string body;  // UTF-8 text; lines may end in LF, CRLF or CR
};

// "Tue, 01 Jul 2025 09:05:00 +0000", whatever the locale.
std::string FormatDate(std::chrono::system_clock::time_point when);

// The message as sent. message_id is the part between "<" and ">"
// ("unique@host"). kInvalidArgument, naming the field, when an address is
// not one IsAddress accepts, a text field holds a line break or another
// control character, or a body line is longer than the format allows (998
// bytes): nothing a recipient could read differently from what was meant.
// Display names and subjects outside printable ASCII are written as RFC 2047
// encoded words.
err::Result<std::string> Compose(const Message& message, std::chrono::system_clock::time_point date,
                                 std::string_view message_id);

}  // namespace mail

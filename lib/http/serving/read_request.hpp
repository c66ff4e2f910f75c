#pragma once
// Reading one request from a connection: the head within its limits, the
// Request a handler sees, and the body.
#include <expected>

#include "http/request.hpp"
#include "http/request_parser.hpp"
#include "http/serving/deadline.hpp"
#include "http/serving/shared.hpp"

namespace http::serving {

// Why a connection ends before its next request: the answer the server gives
// by itself first (0: none, the peer left or a write failed), and whether the
// peer may still be sending input that was not read.
struct Hangup {
  int status = 0;
  bool unread_input = false;
};
template <class T>
using Step = std::expected<T, Hangup>;

ParserLimits LimitsOf(const ServerOptions& options);

// What a connection may hold unparsed; a whole head must fit.
size_t ReadBufferLimit(const ServerOptions& options);

// The most one read of a head longer than the first read, or of a body, takes.
inline constexpr size_t kBodyReadBytes = 64 << 10;
// Room left after a body of a stated length: parsers that read their input
// in blocks may read past its end (simdjson's padding).
inline constexpr size_t kBodySpareBytes = 64;
// A head's reads after the first take at most this much room: a head that
// comes slowly holds little more than it sent.
inline constexpr size_t kHeadReadBytes = 4 << 10;

// The header block up to its limits of size and field count (beyond: 431),
// then only framing the server can trust. The body limit applies when
// the body is read: a declared length over it must still reach the handler
// (as too large), not fail the header read. The deadline, armed by the
// caller for the wait before the head, is set to the head's own limit at
// its first byte. A head
// begun and not complete by the deadline is answered 408; a connection that
// sent nothing by then, or one shed to bound the bytes held across
// connections, gets no answer.
boost::asio::awaitable<Step<void>> ReadHead(Connection& c, RequestParser& parser, Shared& s,
                                            Deadline& deadline);

// The Request a handler sees, from a parsed head; only HTTP/1.x and targets
// the server can route are accepted.
Step<Request> BuildRequest(const boost::beast::http::request_header<>& head, const std::string& remote);

// The body into r.body, or r.body_too_large when it exceeds the limit; a body
// declared too large is not read at all, so the connection cannot be reused.
// A body cut short by the connection's deadline, or shed, ends the
// connection without an answer.
boost::asio::awaitable<Step<void>> ReadBody(Connection& c, RequestParser& parser, Request& r, Shared& s);

}  // namespace http::serving

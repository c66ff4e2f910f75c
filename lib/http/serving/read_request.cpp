#include "http/serving/read_request.hpp"

#include <algorithm>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "http/serving/holding.hpp"
#include "http/transfer_coding.hpp"
#include "http/url.hpp"

namespace http::serving {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;

ParserLimits LimitsOf(const ServerOptions& options) {
  return {.max_header_fields = options.max_header_fields,
          .max_chunk_extension_bytes = options.max_chunk_extension_bytes,
          .max_trailer_bytes = options.max_trailer_bytes};
}

size_t ReadBufferLimit(const ServerOptions& options) {
  return std::max(options.max_read_buffer_bytes, options.max_header_bytes);
}

awaitable<Step<void>> ReadHead(Connection& c, RequestParser& parser, Shared& s, Deadline& deadline) {
  const ServerOptions& options = s.options;
  parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(options.max_header_bytes, UINT32_MAX)));
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  error_code ec;
  // Read here a read at a time (Beast's own read returns only with a whole
  // head), so that what the head holds is counted as it grows: what the
  // parser took so far and the buffer of the bytes it has not.
  c.in_head = true;
  size_t parsed = 0;
  bool begun = false;
  for (;;) {
    if (c.buffer.size() > 0) {
      if (!begun) {
        begun = true;  // the head's own limit runs from its first byte
        deadline.Arm(options.head_timeout);
      }
      const size_t used = parser.put(c.buffer.data(), ec);
      c.buffer.consume(used);
      parsed += used;
      if (ec == bhttp::error::need_more) ec = {};
      if (ec || parser.is_header_done()) break;
    }
    if (c.buffer.size() == 0 && parsed == 0) {
      // Nothing of this request yet: wait with no buffer of the connection's
      // own, and take one only for the bytes that came.
      const size_t first = std::min(c.first_read.size(), c.buffer.max_size());
      const size_t n = co_await c.sock.async_read_some(asio::buffer(c.first_read.data(), first),
                                                       asio::redirect_error(use_awaitable, ec));
      if (n > 0) {
        std::memcpy(c.buffer.prepare(n).data(), c.first_read.data(), n);
        c.buffer.commit(n);
      }
    } else {
      const size_t room = std::min<size_t>(kHeadReadBytes, c.buffer.max_size() - c.buffer.size());
      if (room == 0) {
        ec = bhttp::error::buffer_overflow;
        break;
      }
      const auto space = c.buffer.prepare(room);
      // The room is held while the client takes its time to fill it.
      Hold(c, s, parsed + c.buffer.capacity());
      const size_t n = co_await c.sock.async_read_some(space, asio::redirect_error(use_awaitable, ec));
      c.buffer.commit(n);
    }
    if (c.shed) break;
    // What the buffer holds, not only the bytes it was given: it grows by
    // doubling.
    Hold(c, s, parsed + c.buffer.capacity());
    if (ec == asio::error::eof) {
      ec = begun || c.buffer.size() > 0 ? bhttp::error::partial_message : bhttp::error::end_of_stream;
      break;
    }
    if (ec) break;
  }
  c.in_head = false;
  if (c.shed) co_return std::unexpected(Hangup{});
  // Bytes of a head came, but not the whole head in time: 408. None came: the
  // connection was silent or idle too long, and closes without an answer.
  if (ec == asio::error::operation_aborted && deadline.expired() && begun)
    co_return std::unexpected(Hangup{.status = 408, .unread_input = true});
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
    co_return std::unexpected(Hangup{.status = 431, .unread_input = true});
  if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == bhttp::error::partial_message ||
      ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
    co_return std::unexpected(Hangup{});
  }
  if (ec) co_return std::unexpected(Hangup{.status = 400});
  // Any other framing than a final chunked would leave the body's end for a
  // proxy in front to decide otherwise: what follows is never read as a request.
  std::vector<std::string_view> codings;
  for (auto [f, end] = parser.head().equal_range(bhttp::field::transfer_encoding); f != end; ++f)
    codings.push_back(f->value());
  switch (CheckTransferCoding(codings)) {
    case TransferCoding::kNone:
    case TransferCoding::kChunked:
      break;
    case TransferCoding::kUnsupported:
      co_return std::unexpected(Hangup{.status = 501, .unread_input = true});
    case TransferCoding::kInvalid:
      co_return std::unexpected(Hangup{.status = 400, .unread_input = true});
  }
  co_return Step<void>{};
}

Step<Request> BuildRequest(const bhttp::request_header<>& head, const std::string& remote) {
  const unsigned version = head.version();
  if (version / 10 != 1) return std::unexpected(Hangup{.status = 505});
  auto target = ParseTarget(head.target());
  if (!target) return std::unexpected(Hangup{.status = 400});
  Request r;
  r.method = std::string(head.method_string());
  r.target = std::string(head.target());
  r.raw_path = std::move(target->raw_path);
  r.path = std::move(target->path);
  r.query = std::move(target->query);
  r.has_query = target->has_query;
  r.proto = "HTTP/1." + std::to_string(version % 10);
  r.remote_addr = remote;
  for (const auto& f : head) r.headers.Add(f.name_string(), f.value());
  return r;
}

namespace {

// A body of a stated length goes from the socket straight into its string,
// past the parser: the bytes already buffered, then reads of exactly what is
// missing, so that the bytes of a next request stay in the buffer.
awaitable<error_code> ReadStatedLength(Connection& c, std::string& body, size_t length, Shared& s) {
  body.reserve(length + kBodySpareBytes);
  const size_t buffered = std::min(c.buffer.size(), length);
  body.append(static_cast<const char*>(c.buffer.data().data()), buffered);
  c.buffer.consume(buffered);
  // The rest is written by the reads below; the body is dropped unless they fill it.
  body.resize_and_overwrite(length, [](char*, size_t n) { return n; });
  Hold(c, s, c.buffer.capacity() + body.capacity());
  error_code ec;
  if (buffered < length)
    co_await asio::async_read(c.sock, asio::buffer(body.data() + buffered, length - buffered),
                              asio::redirect_error(use_awaitable, ec));
  co_return ec;
}

}  // namespace

awaitable<Step<void>> ReadBody(Connection& c, RequestParser& parser, Request& r, Shared& s) {
  const ServerOptions& options = s.options;
  if (parser.is_done()) co_return Step<void>{};
  auto length = parser.content_length();
  if (length && *length > options.max_body_bytes) {
    r.body_too_large = true;
    co_return Step<void>{};
  }
  error_code ec;
  if (EqualsIgnoreCase(r.headers.Get("Expect"), "100-continue")) {
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    co_await asio::async_write(c.sock, asio::buffer(kContinue), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return std::unexpected(Hangup{});
  }
  if (length && !parser.chunked()) {
    const error_code read = co_await ReadStatedLength(c, parser.body(), static_cast<size_t>(*length), s);
    // Shed, too slow (the deadline) or the client went away: no answer.
    if (c.shed || read) co_return std::unexpected(Hangup{});
    r.body = std::move(parser.body());
    co_return Step<void>{};
  }
  parser.body_limit(options.max_body_bytes);
  // Each read takes what room the buffer has: give a body room for large
  // reads, unless it came whole with the head (a form, say), when it is taken
  // from the buffer as it is: the room would stay the connection's while the
  // handler runs.
  if (!length || c.buffer.size() < *length)
    c.buffer.reserve(std::min<size_t>(kBodyReadBytes, c.buffer.max_size()));
  while (!ec && !parser.is_done()) {
    co_await bhttp::async_read_some(c.sock, c.buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (!c.shed) Hold(c, s, c.buffer.capacity() + parser.body().capacity());
  }
  // Shed to bound the memory held, or too slow (the deadline): the client
  // gets no answer and the handler never runs.
  if (c.shed || ec == asio::error::operation_aborted) co_return std::unexpected(Hangup{});
  if (ec == bhttp::error::body_limit) {
    r.body_too_large = true;
  } else if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
             ec == bhttp::error::partial_message || ec == asio::error::connection_reset) {
    co_return std::unexpected(Hangup{});  // the client went away mid-body
  } else if (ec) {
    // Malformed, or chunk extensions, trailers or a chunk line over their limits.
    co_return std::unexpected(Hangup{.status = 400, .unread_input = true});
  } else {
    r.body = std::move(parser.body());
  }
  co_return Step<void>{};
}

}  // namespace http::serving

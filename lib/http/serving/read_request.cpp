#include "http/serving/read_request.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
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

awaitable<Step<void>> ReadHead(Connection& c, RequestParser& parser, Shared& s, const Deadline& deadline) {
  const ServerOptions& options = s.options;
  parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(options.max_header_bytes, UINT32_MAX)));
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  error_code ec;
  // A read at a time, so that what the head holds is counted as it grows.
  c.in_head = true;
  while (!ec && !parser.is_header_done()) {
    co_await bhttp::async_read_some(c.sock, c.buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (!c.shed) Hold(c, s, c.buffer.size());
  }
  c.in_head = false;
  if (c.shed) co_return std::unexpected(Hangup{});
  if (ec == asio::error::operation_aborted && deadline.expired())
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
  parser.body_limit(options.max_body_bytes);
  while (!ec && !parser.is_done()) {
    co_await bhttp::async_read_some(c.sock, c.buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (!c.shed) Hold(c, s, c.buffer.size() + parser.body().size());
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

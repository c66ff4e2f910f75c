#pragma once
// Writing answers to the socket: the handler's response (head, bytes and
// file ranges) and the bare answers the server gives by itself.
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/serving/shared.hpp"

namespace http::serving {

// An answer the server gives by itself, before any handler (no log line, no
// security headers), then the connection closes. The body is the status line's
// text, e.g. "400 Bad Request".
boost::asio::awaitable<void> WriteBare(tcp::socket& sock, int status);

// The handler's response to r; false when it could not be written whole.
boost::asio::awaitable<bool> WriteResponse(tcp::socket& sock, const ResponseWriter& w, const Request& r,
                                           bool keep_alive, bool http10);

}  // namespace http::serving

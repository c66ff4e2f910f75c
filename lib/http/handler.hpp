#pragma once
// What serves a request: a coroutine on the I/O thread that read it, given
// the response to write and the request. It must never block: it awaits
// instead (the database through pg::AsyncPool, blocking work on a worker
// pool), holding no thread meanwhile. Handlers that never wait (files from
// the page cache, pages from memory) are coroutines that do not suspend.
// The writer and the request live until the coroutine ends.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "http/request.hpp"
#include "http/response.hpp"

namespace http {

using AsyncHandler = std::function<boost::asio::awaitable<void>(ResponseWriter&, Request&)>;

}  // namespace http

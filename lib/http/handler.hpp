#pragma once
// What serves a request: a function of the response to write and the request.
// A Handler returns when the answer is written and may block; an AsyncHandler
// is a coroutine on the I/O thread that read the request, so it must never
// block: it awaits instead (the database through pg::AsyncPool, blocking work
// through offload::Workers::Run), holding no thread meanwhile. The writer and the
// request live until the coroutine ends.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "http/request.hpp"
#include "http/response.hpp"

namespace offload {
class Workers;
}

namespace http {

using offload::Workers;

using Handler = std::function<void(ResponseWriter&, Request&)>;
using AsyncHandler = std::function<boost::asio::awaitable<void>(ResponseWriter&, Request&)>;

// A sync handler as a coroutine: run on the workers, for handlers that block,
// or on the I/O thread itself, for handlers that never do (files from the
// page cache, pages that need neither the database nor Stripe). The workers
// must outlive the handler returned.
[[nodiscard]] AsyncHandler OnWorkers(Workers& workers, Handler handler);
[[nodiscard]] AsyncHandler Inline(Handler handler);

}  // namespace http
